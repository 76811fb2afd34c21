/* The hand-off between the calls and the reader thread (reader_thread.cpp,
 * and the call's side of it in line_reader.cpp) as a model that spin checks
 * exhaustively. scripts/check-handoff-model.sh checks one configuration, or
 * one seeded fault in one; CTest runs the fast configurations and every
 * seeded fault (tests/CMakeLists.txt), and, with the label "exhaustive"
 * (ctest -L exhaustive), the larger configurations. The model is the
 * code's protocol, not its code: each step below is one atomic step of
 * the code (an atomic load, a store, a compare-and-swap, a fetch-add, a
 * sleep's end, a read), so that spin tries every order in which the host's
 * thread and the reader can take them.
 *
 * What each step stands for, in the code's own names:
 *
 *   Call(c): readInputLine on the host's thread.
 *     GATHER at its start: takeLeftover.
 *     its read: readSome: takeReadersRead (readersReadIsDone, then
 *       keepWaitingRead, then readTaken: read = idle, and osWake), then
 *       the record's leftover (takeLeftover) or its endMet, then
 *       osReadStdinNow: what standard input holds, up to its line's end and
 *       never past it (KEEP, then GATHER: gatherLine, keepLeftover), nothing
 *       (osReadNothingYet), or, on a console, osReadOnlyByWaiting.
 *     after a read that took something: giveTheLoopItsTurnWhenDue, which may
 *       or may not find that reads held the loop long enough: a wait for
 *       the time, which has come (breakDueUs = now).
 *     after a read that found nothing: inputCameSoon, the call's own wait of
 *       a moment, which ends with input there or with the moment passed,
 *       and then waitInHostLoop for the input.
 *     waitInHostLoop(what): the LoopWait's two loads of the outer ask; the
 *       store of breakDueUs, then of breakFor; enterWait: the load of
 *       waiting, then its compare-and-swap to waiting + 1, or, at noReader,
 *       startReader (osJoinThread of the reader that retired, waiting = 1,
 *       osStartThread, which may fail: waiting = noReader, and the call
 *       waits itself with no loop, osWaitForStdin or its own
 *       osReadStdinWaiting); osWake; one loop run (loopRun: osRunGuarded's
 *       tlk_process_events); leaveWait: the store of breakDueUs and of
 *       breakFor (the outer ask back), answers' fetch-add, waiting's
 *       fetch-sub, and, with no call left waiting, the load of awaitsAnswer,
 *       then osWake. A host error that unwinds runs leaveWait on its way out
 *       (osRunGuarded's onEnded) and ends the call; a jump (JUMP) runs
 *       nothing and ends it.
 *     finishLine: the line returned.
 *
 *   Reader(): readerThreadMain, on a thread that osStartThread starts. Each
 *     of its loads is a step: stopping; waiting (0: the idle sleep, then
 *     retire, a compare-and-swap of waiting from 0 to noReader); answers;
 *     in the broken state sleepAwaitingAnswer (the store of awaitsAnswer,
 *     the sleep, the store back), then answers and waiting again before the
 *     break again; else readWanted (breakFor, then read), readForTheCall
 *     (read = reading, osReadStdinWaiting, read = done or idle), or
 *     somethingForTheCall (read, breakDueUs, breakFor, osStdinHasSomething)
 *     unless inputSeen, then waiting and the break (tlk_break_event_loop),
 *     or look (breakDueUs, breakFor, then osSleepUntilStdinOrWoken or
 *     osSleepUntilWoken). osEndThread at its end.
 *
 *   loopRun: tlk_process_events. The host keeps one pending break for the
 *     process; the innermost running loop takes it, since while a host event
 *     runs, the run around it only waits for the event to end. A run runs a
 *     host event (NESTED: one that calls the command, Call(INNER), or with
 *     HOSTLOOP one that runs the host's loop itself, HostLoop), and returns
 *     with the host's error (raised before a pending break is honoured,
 *     which it leaves pending), with the break, or on its own.
 *
 *   init: the host: the first call, then (SEQUENCE, JUMP) the next, with
 *     HOSTLOOP a run of the host's own loop between them, which may take a
 *     pending break, then the module unloaded: endReadRequest (stopping,
 *     osWake, osJoinThread).
 *
 * What is abstracted, and why:
 *  - Standard input is LINES lines of two parts each, the second with the
 *    line's end; each line comes at any moment, whole at once or a part
 *    first. A part stands for any bytes: their text, NUL bytes, the end of
 *    the input and failed reads and allocations change what a read returns,
 *    not who reads it or when. Lines are read where a read can see their
 *    end before it takes (a pipe, a socket, a file: a read stops at the
 *    line's end) or, with CONSOLE, where nothing is read without a read
 *    that waits, the reader's; its read takes what has come of one line.
 *    With PACKETS a read takes everything that has come (a datagram, a
 *    device), past the line's end.
 *  - The module's record (kept_input.h) is where the parts are: taken from
 *    the input, kept in the record, gathered into the line. Those counts
 *    are the text: a part that went into the record out of order, twice or
 *    not at all would show in them.
 *  - answers is what the reader makes of it: whether it moved since the
 *    reader's latest load of it, and since the load that its break noted
 *    (brokenAt). That is exact while answers does not wrap, 2^32 waits.
 *  - breakDueUs is whether its time has come: the loop's turn asks for
 *    now, every other wait of the call's for neverUs. So a look's sleep
 *    has a time-out only in a turn, and it may end at once. The reader's
 *    idle sleep ends at any moment, and so does its pause between breaks
 *    (REBREAKS 1); with REBREAKS 0 the pause ends only by its wake, which
 *    checks that no call needs a break again unless a loop that no call
 *    runs took the one made for it (HOSTLOOP, PROMPT).
 *  - The wake is a bit: osWake raises it, and it stays raised until a sleep
 *    that it ended lowers it, a step of its own after the sleep's end (an
 *    eventfd, or a pipe, is read after poll returns). The wait before the
 *    reader's read begins (Windows' osReadStdinWaiting) lowers it in the
 *    step that ends the wait.
 *  - compare_exchange_weak is the strong kind: a spurious failure only
 *    loads waiting again.
 *  - The host's errors are bounded: INTERRUPTS in a run, or none, chosen at
 *    the start (weak fairness would otherwise end every wait by an error,
 *    and no run would show that a call gets its line by itself); and, once
 *    every line has been returned, an error at any run of the loop, as a
 *    user given nothing more to read interrupts. A return of the loop that
 *    no one asked for comes SPURIOUS times in a run, or never. A call made
 *    from a host event (NESTED) raises no error of its own, but with
 *    INNER_ERRORS. A jump (JUMP) ends the first call only: Windows unwinds
 *    through a jump, so the reader's read (CONSOLE) never meets one.
 *  - A reader that retired is joined, and a new one started, by the next
 *    call; the model runs them all as one process, which waits at its start
 *    until osStartThread starts it.
 *
 * Configurations (check-handoff-model.sh sets each one's defines):
 *   SINGLE     one call; two lines, so that one may follow the call's; the
 *              reader's thread may fail to start
 *   SEQUENCE   a call, then the next, which meets what the first left: part
 *              of its line in the record, its pending break, its reader,
 *              retired or not
 *   NESTED     one call, and a host event that calls the command while it
 *              waits; its loop takes the break that the reader made for the
 *              outer call, and it puts the outer ask back as it leaves
 *   HOSTLOOP   NESTED, where the event may run the host's loop itself
 *              instead, which takes the outer call's break and gives no
 *              answer: only the reader's break again ends the outer wait
 *   PROMPT     SEQUENCE with the host's own loop run between the calls,
 *              which may take a break made as the first call left: the next
 *              call's break then comes only from the reader's break again
 *   JUMP       a call that a jump may end at any run of its loop, left
 *              counted in waiting with its ask, then the next call
 *   CONSOLE    SEQUENCE on a console: the reader reads for the calls, a
 *              read may be done after its call ended, and a call's wake may
 *              end the read before it begins
 *   and larger ones, with the label "exhaustive": NESTED2 (HOSTLOOP with two
 *   lines), SEQUENCE2 (two lines, and a thread that may fail to start), and
 *   CONSOLE_NESTED (the console, under a nested call or a host loop).
 *
 * Properties, each checked in every configuration:
 *  1. Every line goes to one call, whole and in order, whatever ends the
 *     calls: parts go into the record only in order and each once (KEEP);
 *     a call returns a line only with all of it gathered, and with nothing
 *     of the next line read (finishLine's asserts); what the module took
 *     from the input is in its record, or in a reader's read that no call
 *     has taken yet, once the host is done (init's last assert). A reader's
 *     read is taken by one call: its parts go into the record once.
 *  2. The reader acts on the ask of the innermost wait: when a call's loop
 *     run ends, breakFor and breakDueUs are what that call's wait asked for
 *     (loopRun's assert): a nested call put the outer ask back.
 *  3. No side waits for ever: no run ends with a process blocked (spin's
 *     valid end states: the reader may sleep for ever only once unloading
 *     has joined it, waiting for a start); so no call waits in the loop
 *     with its line there and no break coming, nested calls included, and
 *     unloading always ends the reader. With REBREAKS 0 the same holds with
 *     no break made again, but in HOSTLOOP and PROMPT.
 *  4. Every run finishes, under weak fairness: the calls are over and the
 *     module unloaded, its reader ended (the claim `finishes`). So no cycle
 *     of breaks and answers keeps a call from its line.
 *  5. Breaks that no call asked for are tolerated (the call reads nothing,
 *     and waits again), and bounded where no call is counted: while waiting
 *     is 0 the reader makes one break at most, the one it was making as the
 *     last call left (breakLoop's assert); it stays pending for the next
 *     run of the loop, the next call's or the host's own (PROMPT). A call that a jump ended stays
 *     counted, so after a jump the reader breaks the loop whenever standard
 *     input has something, and again while no call answers. A look that saw
 *     input makes a break even if a call took the input meanwhile.
 *
 * Seeded faults, each of which the check must find (MUTANT_ and the name),
 * each the twin of a code mutant in tests/mutants/:
 *   LEAVE_WITHOUT_ANSWER  leaveWait does not add to answers: the reader
 *                         stays broken, and with no break again (REBREAKS
 *                         0) a call's next wait never ends
 *   BREAK_ONLY_ONCE       the reader does not break again: once a loop of
 *                         the host's own took its break (HOSTLOOP), the
 *                         outer call waits for ever (liveness)
 *   RETIRE_WITHOUT_CAS    retire loads waiting, then stores noReader: a
 *                         call that entered between is left with no reader
 *   TAKE_BEFORE_DONE      the call takes the reader's read while it is
 *                         still reading: its outcome is the last read's
 *   READ_PAST_LINE        the call's read takes what has come past its
 *                         line's end
 *   OUTER_ASK_LOST        leaveWait does not put the outer ask back
 *   UNLOAD_WITHOUT_WAKE   endReadRequest does not wake the reader, which
 *                         sleeps with no time-out after a jump
 *   WAKE_LOWERED_FIRST    a sleep lowers the wake before it sleeps, so a
 *                         wake raised before it is lost
 *
 * Faults of the protocol that the model finds (configurations that fail;
 * CTest checks that they still do, handoff_model_finds_protocol_fault_*,
 * until the code is mended and they become configurations that must pass):
 *   NESTED_ERRORS  (NESTED with INNER_ERRORS) a call made from a host event
 *                  reads the rest of a line that the outer call waits for,
 *                  then gives the loop its turn, which the host's error
 *                  ends: the line is whole in the record, and the outer
 *                  call waits in the loop until more input comes
 *   PACKETS        (NESTED with PACKETS) a call made from a host event reads
 *                  two lines in one read, returns the first, and leaves the
 *                  second whole in the record while the outer call waits:
 *                  the reader looks only at standard input
 *   CONSOLE_NESTED (liveness) the outer call gives the loop its turn, and a
 *                  call made from a host event waits for the reader's read:
 *                  each time the nested call is between two of its waits,
 *                  with the outer ask back (its time has come), the reader
 *                  breaks the loop for it, and the nested call's next wait
 *                  takes that break, so the reader never reads for it. A
 *                  cycle that needs the reader to meet that moment every
 *                  time: a livelock in principle, rare in practice
 */

#ifndef LINES
#define LINES 1
#endif
#ifndef INTERRUPTS
#define INTERRUPTS 1
#endif
#ifndef SPURIOUS
#define SPURIOUS 1
#endif
#ifndef REBREAKS
#define REBREAKS 1
#endif

/* waiting's value when no reader runs */
#define NOREADER (-1)

/* WaitFor: what a wait asks the reader to break the loop for */
#define FORTIME  0
#define FORINPUT 1
#define FORREAD  2

/* ReadersRead */
#define RIDLE    0
#define RREADING 1
#define RDONE    2

/* OsReadOutcome, as far as the model tells them apart */
#define OSOME    0
#define OEND     1
#define ONOTHING 2
#define OONLYBYWAITING 3

/* The calls: the first, the host's next, the one a host event makes. */
#define FIRST 0
#define NEXT  1
#define INNER 2
#define CALLS 3

/* What became of a call. */
#define NOTRUN   0
#define ALIVE    1
#define RETURNED 2
#define GAVEUP   3
#define VANISHED 4

/* How a run of the host's loop ended. */
#define BROKEN 0
#define RAISED 1
#define JUMPED 2

/* ---- standard input, and the module's record (kept_input.h) ------------- */

/* Line L is the parts 2L (its first) and 2L + 1 (the rest, with its end). */
byte arrived;           /* the parts that have come, in order */
byte taken;             /* the parts that the module has taken from stdin */
#define LINEEND(p)  ((p) / 2 * 2 + 2)       /* the end of the line that part p is in */
#define STDIN_HAS   (arrived > taken)       /* osStdinHasSomething, and a poll's POLLIN */

byte kept;              /* the parts in the record: the line so far, then the leftover */
byte gathered;          /* the parts of the record gathered into the line */
byte lineNo;            /* the lines returned so far: the line being read is lineNo */
bit endMet;             /* KeptInput::endMet */
#define CUREND      (2 * lineNo + 2)

/* Bytes go into the record only in order, each once: none lost, none twice. */
#define KEEP(from, to)  assert(from == kept); kept = to
#define GATHER          gathered = (kept < CUREND -> kept : CUREND)

/* ---- the request (ReadRequest) ----------------------------------------- */

short waiting = NOREADER;
/* answers, as the reader compares it: whether it moved since the reader's
 * last load of it, and since the load that its break noted (brokenAt) */
bit movedSinceLoad, movedSinceBreak;
bit dueCome;            /* breakDueUs: 1 a time that has come (now), 0 neverUs */
byte breakFor = FORTIME;
byte read = RIDLE;
byte readFrom, readTo;  /* readBytes, readCount: the parts [readFrom, readTo) */
byte readOut = OEND;    /* readOutcome, as openReadRequest leaves it */
bit stopping;
bit awaitsAnswer;
bit wake;               /* the OsWake: raised until a sleep that it ended lowers it */
bit readerStart;        /* osStartThread: a thread is to run readerThreadMain */
bit readerAlive;        /* that thread runs */

/* ---- the host ------------------------------------------------------------ */

bit breakPending;       /* the one pending break of the process */
byte interrupts;        /* the host's errors still to come, chosen at the start */
byte spurious;          /* the loop's returns that no one asked for, likewise */
bit eventPending;       /* the host event of NESTED */
bit eventOver;

/* ---- ghosts, for the checks --------------------------------------------- */

byte phase[CALLS];
byte askFor[CALLS];     /* what each call's latest wait asked for */
bit askDue[CALLS];
byte strayBreaks;       /* breaks made while no call was counted in waiting */
bit hostDone;

#ifdef JUMP
#define JUMPS(c) ((c) == FIRST)
#else
#define JUMPS(c) 0
#endif
#ifdef NESTED
#define NESTS(c) ((c) == FIRST)
#else
#define NESTS(c) 0
#endif
#ifdef INNER_ERRORS
#define ERRS(c) 1
#else
#define ERRS(c) ((c) != INNER)
#endif
#ifdef CONSOLE
#define CONSOLEINPUT 1
#else
#define CONSOLEINPUT 0
#endif

/* tlk_break_event_loop, from the reader */
inline breakLoop() {
    atomic {
        breakPending = 1;
        if
        :: waiting <= 0 -> strayBreaks++
        :: else -> skip
        fi;
        assert(strayBreaks <= 1)
    }
}

/* ---- on the host's thread ------------------------------------------------ */

/* One run of the host's loop (tlk_process_events): a host event (NESTED),
 * else the host's error, a pending one raised before a pending break is
 * honoured, or the break, or a return no one asked for. */
inline loopRun() {
    do
    :: atomic { NESTS(c) && eventPending ->
            eventPending = 0;
            if
            :: phase[INNER] = ALIVE; run Call(INNER)
#ifdef HOSTLOOP
            :: run HostLoop()
#endif
            fi };
        atomic { eventOver -> eventOver = 0 }
    :: atomic { interrupts > 0 && ERRS(c) -> interrupts--; how = (JUMPS(c) -> JUMPED : RAISED) }; break
    :: atomic { lineNo == LINES -> how = (JUMPS(c) -> JUMPED : RAISED) }; break
    :: atomic { breakPending -> breakPending = 0; how = BROKEN }; break
    :: atomic { spurious > 0 -> spurious--; how = BROKEN }; break
    od;
    /* the ask is still this wait's: a nested call put it back */
    assert(breakFor == askFor[c] && dueCome == askDue[c])
}

inline leaveWait() {
#ifndef MUTANT_OUTER_ASK_LOST
    dueCome = outerDue;
    breakFor = outerFor;
#endif
#ifndef MUTANT_LEAVE_WITHOUT_ANSWER
    atomic { movedSinceLoad = 1; movedSinceBreak = 1 };
#endif
    atomic { waiting--; w = waiting };
    if
    :: w > 0 -> wake = 1
    :: else ->
        if
        :: awaitsAnswer -> skip
        :: else -> wake = 1
        fi
    fi
}

/* startReader: with no reader running, only this thread touches waiting */
inline startReader() {
    atomic { !readerAlive && !readerStart };    /* osJoinThread */
    atomic {
        waiting = 1;
        strayBreaks = 0;
        if
        :: readerStart = 1; entered = 1
#ifdef STARTFAILS
        :: waiting = NOREADER
#endif
        fi
    }
}

/* waitInHostLoop, and what the call does without a reader */
inline waitInHostLoop(what) {
    atomic { outerFor = breakFor; outerDue = dueCome };
    dueCome = (what == FORTIME);
    atomic { breakFor = what; askFor[c] = what; askDue[c] = (what == FORTIME) };
    /* enterWait */
    w = waiting;
    do
    :: w == NOREADER -> startReader(); break
    :: else ->
        atomic {
            if
            :: waiting == w -> waiting = w + 1; entered = 1;
                if
                :: w == 0 -> strayBreaks = 0
                :: else -> skip
                fi
            :: else -> w = waiting
            fi
        };
        if
        :: entered -> break
        :: else -> skip
        fi
    od;
    if
    :: !entered ->
        dueCome = outerDue;
        breakFor = outerFor;
        /* no reader: the call waits itself, running no loop */
        if
        :: what == FORINPUT -> (STDIN_HAS)
        :: what == FORREAD ->
            atomic { STDIN_HAS -> upto = LINEEND(taken);
                if
                :: upto > arrived -> upto = arrived
                :: else -> skip
                fi;
                KEEP(taken, upto); taken = upto }
        :: what == FORTIME -> skip
        fi
    :: else ->
        wake = 1;
        loopRun();
        if
        :: how == JUMPED -> phase[c] = VANISHED; goto over
        :: else -> leaveWait()
        fi;
        if
        :: how == RAISED -> phase[c] = GAVEUP; goto over
        :: else -> entered = 0
        fi
    fi
}

#ifdef MUTANT_TAKE_BEFORE_DONE
#define READTAKEABLE (read != RIDLE)
#else
#define READTAKEABLE (read == RDONE)
#endif

proctype Call(byte c) {
    byte outcome, how, upto, outerFor;
    bit outerDue, entered;
    short w;

    atomic { GATHER };                                  /* takeLeftover */
reading:
    if
    :: gathered == CUREND -> goto returned
    :: else -> skip
    fi;
    /* readSome: the reader's read first, if it is done */
    if
    :: atomic { READTAKEABLE ->
            if
            :: readOut == OSOME -> KEEP(readFrom, readTo)
            :: readOut == OEND -> endMet = 1
            :: else -> skip
            fi };
        read = RIDLE;                                   /* readTaken */
        wake = 1
    :: else -> skip
    fi;
    atomic {
        if
        :: kept > gathered -> GATHER; outcome = OSOME
        :: kept == gathered && endMet -> endMet = 0; outcome = OEND
        :: kept == gathered && !endMet && CONSOLEINPUT -> outcome = OONLYBYWAITING
        :: kept == gathered && !endMet && !CONSOLEINPUT ->
            /* osReadStdinNow: what is there, never past the line's end */
            if
            :: STDIN_HAS ->
                upto = LINEEND(taken);
#if defined(MUTANT_READ_PAST_LINE) || defined(PACKETS)
                upto = arrived;
#endif
                if
                :: upto > arrived -> upto = arrived
                :: else -> skip
                fi;
                KEEP(taken, upto); taken = upto; GATHER; outcome = OSOME
            :: else -> outcome = ONOTHING
            fi
        fi
    };
    if
    :: outcome == OSOME ->
        if
        :: waitInHostLoop(FORTIME)                      /* giveTheLoopItsTurnWhenDue */
        :: skip
        fi
    :: outcome == OEND -> goto returned                 /* endLineAtEndOfInput */
    :: outcome == ONOTHING ->
        if
        :: STDIN_HAS -> skip                            /* inputCameSoon */
        :: waitInHostLoop(FORINPUT)                     /* the moment passed */
        fi
    :: outcome == OONLYBYWAITING -> waitInHostLoop(FORREAD)
    fi;
    goto reading;
returned:
    atomic {
        /* the line whole, and nothing of the next one read */
        assert(gathered == CUREND);
#ifndef PACKETS
        assert(kept == gathered);
#endif
#ifndef PACKETS
        assert(CONSOLEINPUT || taken == gathered);
#endif
        lineNo++;
        phase[c] = RETURNED
    };
over:
    atomic {
        if
        :: c == INNER -> eventOver = 1
        :: else -> skip
        fi
    }
}

/* A run of the host's loop that a host event makes for itself: it ends by
 * the break, or by its own time. */
proctype HostLoop() {
    if
    :: atomic { breakPending -> breakPending = 0; eventOver = 1 }
    :: eventOver = 1
    fi
}

/* ---- on the reader's thread ---------------------------------------------- */

/* A sleep: it ends once the wake is raised, or (watch) stdin has something,
 * or (timed) at any moment; then the wake, if it ended it, is lowered. */
inline sleep(timed, watch) {
#ifdef MUTANT_WAKE_LOWERED_FIRST
    wake = 0;
#endif
    atomic { (wake || (watch && STDIN_HAS) || timed) -> woken = wake; stdinSeen = (watch && STDIN_HAS) };
    if
    :: woken -> wake = 0
    :: else -> skip
    fi
}

/* readForTheCall */
inline readForTheCall() {
    read = RREADING;
    /* osReadStdinWaiting: a wake before the read begins ends it with nothing */
    if
    :: atomic { wake -> wake = 0; readOut = ONOTHING; readFrom = taken; readTo = taken }
    :: atomic { STDIN_HAS -> skip };
        atomic {
            upto = LINEEND(taken);
            if
            :: upto > arrived -> upto = arrived
            :: else -> skip
            fi;
            readFrom = taken; readTo = upto; taken = upto; readOut = OSOME }
    fi;
    read = (readOut == ONOTHING -> RIDLE : RDONE)
}

/* somethingForTheCall (unless a look saw stdin already), then the break or
 * the look */
inline breakOrLook() {
    something = inputSeen;
    if
    :: !something ->
        if
        :: read == RDONE -> something = 1
        :: else ->
            if
            :: dueCome -> something = 1
            :: else ->
                if
                :: breakFor == FORINPUT -> something = STDIN_HAS
                :: else -> skip
                fi
            fi
        fi
    :: else -> skip
    fi;
    inputSeen = 0;
    if
    :: something && waiting > 0 -> breakLoop(); atomic { broken = 1; movedSinceBreak = movedSinceLoad }
    :: else ->
        /* look */
        due = dueCome;
        f = breakFor;
        if
        :: f == FORINPUT -> sleep(due, 1); inputSeen = stdinSeen
        :: else -> sleep(due, 0)
        fi
    fi
}

proctype Reader() {
    bit broken, inputSeen, woken, stdinSeen, something, due, retired;
    bit aIsBrokenAt;
    byte f, upto;

end_notRunning:
    atomic { readerStart -> readerStart = 0; readerAlive = 1; broken = 0; inputSeen = 0; retired = 0 };
    do
    :: stopping -> break
    :: else ->
        if
        :: waiting == 0 ->
            broken = 0;
            sleep(1, 0);
            if
            :: !woken ->
#ifdef MUTANT_RETIRE_WITHOUT_CAS
                if
                :: waiting == 0 -> waiting = NOREADER; retired = 1
                :: else -> skip
                fi;
#else
                atomic {
                    if
                    :: waiting == 0 -> waiting = NOREADER; retired = 1
                    :: else -> skip
                    fi
                };
#endif
                if
                :: retired -> break
                :: else -> skip
                fi
            :: else -> skip
            fi
        :: else ->
            atomic { movedSinceLoad = 0; aIsBrokenAt = !movedSinceBreak };
            if
            :: broken && aIsBrokenAt ->
                awaitsAnswer = 1;
                sleep(REBREAKS, 0);
                awaitsAnswer = 0;
                if
                :: !woken && !movedSinceBreak ->
                    if
                    :: waiting > 0 ->
#ifndef MUTANT_BREAK_ONLY_ONCE
                        breakLoop()
#else
                        skip
#endif
                    :: else -> skip
                    fi
                :: else -> skip
                fi
            :: else ->
                broken = 0;
                /* readWanted */
                f = breakFor;
                if
                :: f == FORREAD && read == RIDLE -> readForTheCall()
                :: else -> breakOrLook()
                fi
            fi
        fi
    od;
    readerAlive = 0;                                    /* osEndThread */
    goto end_notRunning
}

/* ---- standard input, and the host ------------------------------------------ */

/* The lines come in order, each whole at once or a part first. */
proctype Input() {
    do
    :: arrived < 2 * LINES ->
        if
        :: arrived = arrived + 2
        :: arrived++; arrived++
        fi
    :: else -> break
    od
}

/* The host event of NESTED, at any moment, or none. */
proctype HostEvent() {
    if
    :: eventPending = 1
    :: skip
    fi
}

init {
    atomic {
        if
        :: interrupts = INTERRUPTS
        :: interrupts = 0
        fi;
        if
        :: spurious = SPURIOUS
        :: spurious = 0
        fi;
        run Reader();
        run Input();
#ifdef NESTED
        run HostEvent();
#endif
        phase[FIRST] = ALIVE;
        run Call(FIRST)
    };
    (phase[FIRST] != ALIVE);
#if defined(SEQUENCE) || defined(JUMP)
#ifdef HOSTLOOP
    /* the host's own loop between the calls (a pause at its prompt, say),
     * which takes a break made as the first call left */
    if
    :: breakPending = 0
    :: skip
    fi;
#endif
    atomic { phase[NEXT] = ALIVE; run Call(NEXT) };
    (phase[NEXT] != ALIVE);
#endif
    /* unloading: endReadRequest */
    stopping = 1;
#ifndef MUTANT_UNLOAD_WITHOUT_WAKE
    wake = 1;
#endif
    atomic { !readerAlive && !readerStart };            /* osJoinThread */
    /* what the module took is in its record, or in the reader's read */
    assert(kept == taken || (read == RDONE && readOut == OSOME && readFrom == kept && readTo == taken));
    hostDone = 1
}

ltl finishes { <> hostDone }
