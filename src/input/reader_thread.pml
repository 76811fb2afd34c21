/* The hand-off of reader_thread.cpp (and the start of a call, in
 * whole_line.cpp) as a model, checked exhaustively by spin:
 * scripts/check-handoff-model.sh runs it, and CTest runs that script for each
 * configuration below and for each seeded fault, which must make it fail.
 * Spin is the checker because the protocol is a handful of threads moving
 * shared words by atomic steps, which is what its language states directly,
 * and Debian packages it. The model is the code's protocol, not its code:
 * every move of the state word, every look at and read of standard input,
 * every sleep and wake, the host's loop with its one pending break; each an
 * atomic step where the code's step is (a compare-and-swap, a store, a load,
 * a look under the stream's lock).
 *
 * What each step stands for, in the code's own names:
 *
 *   Call(c): one call of the command on the host's thread.
 *     its first steps: readLineWholeInBuffer (whole_line.cpp):
 *                     lineWholeInBuffer, then readLineIfWhole, with no loop
 *                     run; whether the line is in the stream's buffer or
 *                     behind it is left open, so either may be taken
 *     made[c], started[c]: newReadRequest and osStartThread in
 *                     readLineWhileHostRuns; when no reader can be started the
 *                     call releases the request (freeReadRequest) and reads
 *                     the line itself (readInputLine, in entry.cpp)
 *     loopRun:        one tlk_process_events: a host event (NESTED: the one
 *                     that runs another call), the host's error (an interrupt),
 *                     or a jump out of the loop (JUMP), or the break; or a
 *                     return that no one asked for
 *     its do-loop:    runHostLoopUntilLine, and its look at the state
 *     takeWholeLine, letReaderRead (its moment without the loop, then its
 *                     three moves), takeReadersLine, giveUp (which
 *                     osRunGuarded runs on the way out of the loop),
 *                     beThroughWith (the wake, then the callIsThrough mark):
 *                     as named
 *
 *   Reader(r): readerThreadMain, with lookForInput, announce,
 *     breakUntilAnswered and foundInputStillThere, readTheLine with
 *     holdStdinWhileMayRead and advanceRead, the sleep until woken for a
 *     state that is the call's to move, the wait for callIsThrough, and
 *     freeReadRequest: as named.
 *
 *   Input: the lines of standard input, each coming at any moment, whole at
 *   once or a part first. HostEvent: the host event of NESTED.
 *
 * What is abstracted, and why:
 *  - Standard input is LINES lines, each of one of two kinds, chosen at the
 *    start: one whose end a look can see (a pipe, a file: lookForLine shows
 *    lineNotYet while a part of it is there, lineIsWhole once its end is)
 *    and one whose end no look can see (a terminal, a device, a line longer
 *    than its pipe holds: lineUnseen, with input there once a part is). A
 *    read takes the line at the head once its end has come. The text, NUL
 *    bytes, the end of input and failed reads and allocations are left out:
 *    they change what a read returns, not who reads it or when.
 *  - The stream's lock is its holder. A look or a read of the call's is one
 *    step, as nothing of the call's comes between its try of the lock and its
 *    release; a reader's hold is seen by the others.
 *  - The wake (osWake, lowered by the sleep it ended) is a bit, and so is
 *    the edge-triggered watch of osSleepUntilInputChanges, one per request,
 *    which each arrival raises and osForgetInputChanges lowers. A sleep with
 *    a time-out may end at any moment; one without ends only by its wake or
 *    by what it watches. There is no time: every interleaving is explored.
 *  - The host's loop keeps one pending break for the process. Its error
 *    comes at any loop run of any call, INTERRUPTS times in a run or, chosen
 *    at the start, never (so that a run without one shows whether the call
 *    gets its line by itself: weak fairness would otherwise end every wait
 *    by the error); once no line is left to come, at any loop run, as a user
 *    given nothing to read interrupts. It may come with a break pending, and
 *    leaves it pending, as the stand-in raises a pending interrupt before it
 *    honours a break.
 *  - What the code's times make rare is bounded, or a run could repeat it for
 *    ever: a return of the loop that no one asked for, SPURIOUS times, in the
 *    first call only (or, chosen at its start, never, as for the errors); a
 *    look of foundInputStillThere that holds stdin long enough to be met by
 *    another try of it, SLOWLOOKS times (its pauses grow to a second, the
 *    look takes microseconds).
 *  - A request and its call that are both over are forgotten (FORGET), so
 *    that what follows starts from one state, whatever came before.
 *
 * Configurations, one at a time:
 *   SINGLE     one call, which returns a line or gives up at any loop run
 *   SEQUENCE   the same, then the host's next call, which meets what the
 *              first left: its line, its pending break, its reader still
 *              reading a line the first gave up on
 *   NESTED     one call, and a host event that runs another call while it
 *              waits; the nested call's loop takes the one pending break
 *              (checked with SPURIOUS and SLOWLOOKS 0, which the others
 *              explore, so that its states fit a few GB)
 *   JUMP       one call that may vanish at any loop run by a jump that runs
 *              nothing of the module, leaving its reader, then the next call
 *
 * Properties:
 *  1. A line is consumed only by a call that returns it. A line the call
 *     reads itself is returned with no loop run between (loopRun, and the
 *     return). A reader starts a read only while its call waits for it, or
 *     has vanished (JUMP), and reads only a line whose end no look can see,
 *     so a line that shows whole is read on the host's thread and never by a
 *     reader, left behind or not (readTheLine). A reader's line is lost only
 *     when its call gave up or vanished while it read (freeRequest).
 *  2. The request is released exactly once, and never while the call may
 *     still touch it: freeRequest asserts it is live; every touch of the
 *     call's asserts it is live and the call has not made its last move; the
 *     wake and the mark after that move assert it is live.
 *  3. The call's last move leaves a last state, taken or ended
 *     (beThroughWith), and after the mark the call touches the request no
 *     more. The reader calls nothing of the host's but the break: it only
 *     sets breakPending.
 *  4. No side waits for ever: no run ends with a process blocked (spin's valid
 *     end states; a left reader of JUMP may sleep for ever), and every run
 *     ends with the calls over and each request whose reader was started
 *     released, but a left reader's (the claim `finishes`, with weak
 *     fairness).
 *
 * Seeded faults, each of which the check must find:
 *   MARK_BEFORE_WAKE   beThroughWith marks the call through before its wake,
 *                      which may then touch a request the reader released
 *   GIVEUP_KEEPS_DONE  giveUp leaves a line that the reader has read (done,
 *                      doneInLoop: in the loop only doneInLoop can be met,
 *                      as letReaderRead answers done) as it is, so the reader
 *                      breaks for ever and keeps its request
 *   READ_AFTER_END     readTheLine moves to reading without a
 *                      compare-and-swap, reading for a call that has ended
 *   FORGET_AFTER_LOOK  lookForInput forgets the input's changes after its
 *                      look, losing one that came during it: the reader
 *                      sleeps with a line there, and the call waits for ever
 *   READ_ANY_INPUT     (NESTED) readTheLine reads whatever input is there,
 *                      and foundInputStillThere counts any: once a nested
 *                      call took the line the reader announced, the reader
 *                      reads the next, which shows whole
 *   LOOP_AT_START      (NESTED) a call that starts with a whole line breaks
 *                      the loop and runs it once before its read; a host
 *                      event in that run makes a nested call whose loop
 *                      takes that one break, and the outer run waits for ever
 */

#ifndef LINES
#define LINES 2
#endif
#ifndef SPURIOUS
#define SPURIOUS 1
#endif
#ifndef SLOWLOOKS
#define SLOWLOOKS 1
#endif
#ifndef INTERRUPTS
#define INTERRUPTS 1
#endif

/* The request's states, in the code's order. */
#define WAITING       0
#define LINETHERE     1
#define TAKINGLINE    2
#define INPUTTHERE    3
#define MAYREAD       4
#define READING       5
#define DONE          6
#define MAYREADINLOOP 7
#define READINGINLOOP 8
#define DONEINLOOP    9
#define TAKEN         10
#define ENDED         11
#define INLOOP(s)     ((s) + MAYREADINLOOP - MAYREAD)

/* Calls and their requests: the first, the host's next, the nested one. */
#define FIRST   0
#define NEXT    1
#define INNER   2
#define CALLS   3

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

/* Who holds stdin. */
#define FREE       0
#define HOSTTHREAD 1
#define READERT(r) (2 + (r))

#define NOLINE 255

/* What a reader's look found, beyond the states it announces. */
#define WAITFORINPUT  12
#define WAITFORCHANGE 13

/* Standard input: the lines, and past them one that never comes (stage 0,
 * its end seen: a look shows lineNotYet, with nothing there). */
byte head;                      /* the line a read takes next */
byte stage[LINES + 1];          /* 0 nothing of it, 1 a part, 2 its end has come */
bit endSeen[LINES + 1];         /* its kind: a look can see its end */
byte stdinHolder;
byte slowLooks = SLOWLOOKS;     /* the looks again that others may meet */

/* lookForLine and osInputIsThere, on the line at the head. */
#define SHOWS_WHOLE  (endSeen[head] && stage[head] == 2)
#define SHOWS_UNSEEN (!endSeen[head])
#define INPUT_THERE  (stage[head] > 0)

/* The host's loop, and what comes to it from outside. */
bit breakPending;
byte interrupts;                /* chosen at the start: INTERRUPTS, or none */
bit eventPending;

/* The requests (ReadRequest), one for each call. */
byte state[CALLS];
bit through[CALLS];             /* callIsThrough */
bit wake[CALLS];                /* its OsWake raised */
bit changed[CALLS];             /* a change of the input that its watch reports */
byte reqLine[CALLS];            /* the line it holds */

/* Ghosts, for the checks. */
byte phase[CALLS];
bit made[CALLS];
bit started[CALLS];
bit freed[CALLS];
bit lastMoved[CALLS];           /* the call has made its last move */
byte callLine[CALLS];           /* the line the call has, to return */
bit hostDone;

#define LIVE(r) (made[r] && !freed[r])

/* A touch of the request by the call: only while it may. */
#define CALLTOUCH(c) assert(LIVE(c) && !lastMoved[c])

#ifdef JUMP
#define JUMPS(c)  ((c) == FIRST)
#else
#define JUMPS(c)  0
#endif
#ifdef NESTED
#define NESTS(c)  ((c) == FIRST)
#else
#define NESTS(c)  0
#endif

/* Where a reader may sleep for ever: in the jump style, once its call has
 * vanished; in the others such a sleep at the end of a run is a fault. */
#ifdef JUMP
#define IDLE(name) end_##name
#else
#define IDLE(name) name
#endif

/* An arrival raises the input watch of every request there is. */
inline arrive(to) {
    atomic {
        stage[i] = to;
        changed[FIRST] = LIVE(FIRST);
        changed[NEXT] = LIVE(NEXT);
        changed[INNER] = LIVE(INNER)
    }
}

/* The call takes the line at the head, to return it. */
inline callConsumes(c) {
    assert(callLine[c] == NOLINE);
    callLine[c] = head;
    head++
}

/* A request and its call, once both are over, are forgotten, so that the
 * host's next call starts from one state whatever came before it: made is
 * then 0, and any later touch of the request fails its check. */
#define FORGET(r) \
        state[r] = WAITING; through[r] = 0; wake[r] = 0; changed[r] = 0; \
        reqLine[r] = NOLINE; phase[r] = NOTRUN; made[r] = 0; started[r] = 0; \
        freed[r] = 0; lastMoved[r] = 0

/* freeReadRequest. A line it still holds is lost: only one that a call gave
 * up on while its reader read it. */
inline freeRequest(r) {
    atomic {
        assert(LIVE(r));
        freed[r] = 1;
        if
        :: reqLine[r] != NOLINE ->
            assert(phase[r] == GAVEUP || phase[r] == VANISHED);
            reqLine[r] = NOLINE
        :: else -> skip
        fi;
        if
        :: phase[r] != ALIVE -> FORGET(r)
        :: else -> skip
        fi
    }
}

/* ---- on the host's thread ---------------------------------------------- */

/* One run of the host's loop (tlk_process_events): its events first, then a
 * pending interrupt (a jump out of the loop, in the jump style), then the
 * break; or a return that no one asked for. None comes between the call's
 * read of a line and its return of it. */
inline loopRun(c) {
    assert(callLine[c] == NOLINE);
    do
    :: atomic { NESTS(c) && eventPending ->
            /* a host event runs another call, over before this run goes on */
            eventPending = 0; phase[INNER] = ALIVE; run Call(INNER) };
        (phase[INNER] != ALIVE)
    :: atomic { interrupts > 0 -> interrupts--; how = (JUMPS(c) -> JUMPED : RAISED) }; break
    :: atomic { head == LINES && interrupts == 0 -> how = RAISED }; break
    :: atomic { breakPending -> breakPending = 0 }; break
    :: atomic { spurious > 0 -> spurious-- }; break
    od
}

/* readLineIfWhole (whole_line.cpp): the try of stdin, the look and the read
 * under one hold, which ends before any other step of the call's. */
inline readLineIfWhole(c) {
    atomic {
        if
        :: stdinHolder == FREE && SHOWS_WHOLE -> callConsumes(c); ok = 1
        :: else -> ok = 0
        fi
    }
}

inline beThroughWith(c) {
#ifdef MUTANT_MARK_BEFORE_WAKE
    /* seeded fault: the mark first, then the wake, of a request that the
     * reader may have released */
    atomic { assert(LIVE(c)); assert(state[c] == TAKEN || state[c] == ENDED); through[c] = 1 };
    atomic { assert(LIVE(c)); wake[c] = 1 }
#else
    atomic { assert(LIVE(c)); assert(state[c] == TAKEN || state[c] == ENDED); wake[c] = 1 };
    atomic { assert(LIVE(c)); through[c] = 1 }
#endif
}

inline takeReadersLine(c) {
    atomic {
        CALLTOUCH(c);
        assert(reqLine[c] != NOLINE);
        callLine[c] = reqLine[c];
        reqLine[c] = NOLINE;
        state[c] = TAKEN;
        lastMoved[c] = 1
    };
    beThroughWith(c);
    goto returned
}

inline takeWholeLine(c) {
    if
    :: atomic { state[c] == LINETHERE -> CALLTOUCH(c); state[c] = TAKINGLINE };
        readLineIfWhole(c);
        if
        :: atomic { ok -> ok = 0; CALLTOUCH(c); state[c] = ENDED; lastMoved[c] = 1 };
            beThroughWith(c);
            goto returned
        :: else ->
            atomic { CALLTOUCH(c); state[c] = WAITING };
            atomic { CALLTOUCH(c); wake[c] = 1 }
        fi
    :: else -> CALLTOUCH(c)
    fi
}

inline letReaderRead(c) {
    if
    :: atomic { state[c] == INPUTTHERE -> CALLTOUCH(c); state[c] = MAYREAD };
        atomic { CALLTOUCH(c); wake[c] = 1 };
        /* the moment without the loop: until the read has an answer, or not */
        if
        :: atomic { (state[c] != MAYREAD && state[c] != READING) -> CALLTOUCH(c) }
        :: skip
        fi;
        /* back to the loop, unless the line came */
        if
        :: atomic { state[c] == MAYREAD -> CALLTOUCH(c); state[c] = MAYREADINLOOP }
        :: else ->
            if
            :: atomic { state[c] == READING -> CALLTOUCH(c); state[c] = READINGINLOOP }
            :: else ->
                if
                :: atomic { state[c] == DONE -> CALLTOUCH(c) }; takeReadersLine(c)
                :: else -> CALLTOUCH(c)
                fi
            fi
        fi
    :: else -> CALLTOUCH(c)
    fi
}

inline giveUp(c) {
    atomic {
        CALLTOUCH(c);
#ifdef MUTANT_GIVEUP_KEEPS_DONE
        /* seeded fault: a line that the reader has is left to the call */
        if
        :: state[c] == DONE || state[c] == DONEINLOOP -> skip
        :: else -> state[c] = ENDED
        fi;
#else
        state[c] = ENDED;
#endif
        phase[c] = GAVEUP;
        lastMoved[c] = 1
    };
    beThroughWith(c)
}

proctype Call(byte c) {
    byte how;                   /* how the last loop run ended */
    bit ok;
    byte spurious;              /* the loop's returns that no one asked for */

    /* the first call's alone, and none in some runs, as for the errors */
    if
    :: c == FIRST -> spurious = SPURIOUS
    :: true -> skip
    fi;

    /* readLineWholeInBuffer: lineWholeInBuffer, then the read if the line
     * is still whole; no loop runs, so no host event can nest a call here
     * whose loop takes a break that this call needs. A whole line may also
     * be behind the buffer, where this call leaves it to its reader. */
    if
    :: atomic { stdinHolder == FREE && SHOWS_WHOLE } ->
#ifdef MUTANT_LOOP_AT_START
        /* seeded fault: a break, and one loop run first, for the host's
         * events; a nested call's loop may take that break */
        breakPending = 1;
        loopRun(c);
        if
        :: atomic { how == RAISED -> phase[c] = GAVEUP }; goto over
        :: atomic { how == JUMPED -> phase[c] = VANISHED }; goto over
        :: else -> skip
        fi;
#endif
        readLineIfWhole(c);
        if
        :: atomic { ok -> ok = 0 }; goto returned
        :: else -> skip
        fi
    :: skip
    fi;

    /* readLineWhileHostRuns: a request, and its reader */
    made[c] = 1;
    if
    :: atomic { started[c] = 1; run Reader(c) }
#ifndef NOSTARTFAIL
    :: /* no thread: the call releases the request, and reads the line here */
        freeRequest(c);
        atomic { stdinHolder == FREE -> stdinHolder = HOSTTHREAD };
        if
        :: atomic { stage[head] == 2 -> callConsumes(c); stdinHolder = FREE }; goto returned
        :: atomic { head == LINES -> stdinHolder = FREE; phase[c] = GAVEUP }; goto over
        fi
#endif
    fi;

    /* runHostLoopUntilLine, which osRunGuarded runs */
    do
    :: loopRun(c);
        if
        :: how != BROKEN -> break
        :: else -> skip
        fi;
        if
        :: atomic { state[c] == LINETHERE -> CALLTOUCH(c) }; takeWholeLine(c)
        :: atomic { state[c] == INPUTTHERE -> CALLTOUCH(c) }; letReaderRead(c)
        :: atomic { (state[c] == DONE || state[c] == DONEINLOOP) -> CALLTOUCH(c) }; takeReadersLine(c)
        :: else -> CALLTOUCH(c)     /* a return that no break of the reader's asked for */
        fi
    od;
    if
    :: how == JUMPED -> phase[c] = VANISHED
    :: else -> giveUp(c)
    fi;
    goto over;
returned:
    atomic { assert(callLine[c] != NOLINE); callLine[c] = NOLINE; phase[c] = RETURNED };
over:
    atomic {
        if
        :: freed[c] || !made[c] -> FORGET(c)
        :: else -> skip
        fi;
        how = 0; spurious = 0
    }
}

/* ---- on the reader's thread -------------------------------------------- */

inline announce(r, found) {
    if
    :: atomic { state[r] == WAITING -> state[r] = found }; breakPending = 1
    :: else -> skip
    fi
}

/* A sleep with a pause ends at any moment, and lowers the wake. */
#define TIMEDSLEEP(r) wake[r] = 0

inline lookForInput(r) {
#ifndef MUTANT_FORGET_AFTER_LOOK
    changed[r] = 0;             /* osForgetInputChanges */
#endif
    if
    :: atomic { stdinHolder == FREE -> stdinHolder = READERT(r) };
        atomic {
            if
            :: SHOWS_WHOLE -> look = LINETHERE
            :: !SHOWS_WHOLE && SHOWS_UNSEEN && INPUT_THERE -> look = INPUTTHERE
            :: !SHOWS_WHOLE && SHOWS_UNSEEN && !INPUT_THERE -> look = WAITFORINPUT
            :: !SHOWS_WHOLE && !SHOWS_UNSEEN -> look = WAITFORCHANGE
            fi;
            stdinHolder = FREE
        };
#ifdef MUTANT_FORGET_AFTER_LOOK
        /* seeded fault: a change that came during the look is forgotten */
        changed[r] = 0;
#endif
        if
        :: atomic { look == LINETHERE -> look = 0 }; announce(r, LINETHERE)
        :: atomic { look == INPUTTHERE -> look = 0 }; announce(r, INPUTTHERE)
        :: atomic { look == WAITFORINPUT -> look = 0 };
IDLE(untilInputIsThere):
            (wake[r] || INPUT_THERE); wake[r] = 0       /* osSleepUntilInputIsThere */
        :: atomic { look == WAITFORCHANGE -> look = 0 };
IDLE(untilInputChanges):
            (wake[r] || changed[r]); wake[r] = 0        /* osSleepUntilInputChanges */
        fi
    :: else -> TIMEDSLEEP(r)    /* stdin held elsewhere */
    fi
}

/* unseenLineThere: the next line's end no look can see, and input of it is
 * there: the one kind of line that a reader may read. */
#define UNSEEN_THERE (SHOWS_UNSEEN && INPUT_THERE)

/* breakUntilAnswered, with foundInputStillThere: what was announced is
 * still what stdin shows. */
#ifdef MUTANT_READ_ANY_INPUT
/* seeded fault: any input is taken for what was announced, and read */
#define READABLE INPUT_THERE
#define STILLTHERE(found) (SHOWS_WHOLE || (found == INPUTTHERE && INPUT_THERE))
#else
#define READABLE UNSEEN_THERE
#define STILLTHERE(found) (found == LINETHERE -> SHOWS_WHOLE : UNSEEN_THERE)
#endif
inline breakUntilAnswered(r, found) {
    do
    :: state[r] != found -> break
    :: else ->
        TIMEDSLEEP(r);
        if
        :: state[r] != found -> break
        :: else -> skip
        fi;
        if
        :: found != DONEINLOOP ->
            /* foundInputStillThere: its look holds stdin for a moment that
             * another try of it meets SLOWLOOKS times in a run at most; the
             * pauses between such looks grow to a second, and one that
             * met a try every time would stop every run */
            if
            :: atomic { slowLooks > 0 && stdinHolder == FREE -> slowLooks--; stdinHolder = READERT(r) };
                atomic { ok = STILLTHERE(found); stdinHolder = FREE }
            :: atomic { stdinHolder == FREE -> ok = STILLTHERE(found) }
            :: atomic { stdinHolder != FREE -> ok = 1 }   /* held elsewhere: taken as still there */
            fi;
            if
            :: atomic { !ok ->
                    /* gone: look again */
                    if
                    :: state[r] == found -> state[r] = WAITING
                    :: else -> skip
                    fi };
                break
            :: else -> ok = 0
            fi
        :: else -> skip
        fi;
        breakPending = 1
    od
}

/* advanceRead: one step, as its loop of compare-and-swaps ends at one. */
#define ADVANCE(r, from, to) \
        if \
        :: state[r] == from -> state[r] = to; moved = 1 \
        :: state[r] == INLOOP(from) -> state[r] = (to == WAITING -> WAITING : INLOOP(to)); moved = 1 \
        :: else -> moved = 0 \
        fi

inline readTheLine(r) {
    /* holdStdinWhileMayRead */
    do
    :: atomic { stdinHolder == FREE -> stdinHolder = READERT(r); moved = 1 }; break
    :: else ->
        if
        :: !(state[r] == MAYREAD || state[r] == MAYREADINLOOP) -> break
        :: else -> TIMEDSLEEP(r)
        fi
    od;
    if
    :: atomic { moved -> moved = 0 };
        if
        :: atomic { !READABLE -> stdinHolder = FREE };
            atomic { ADVANCE(r, MAYREAD, WAITING); moved = 0 }
        :: atomic {
                READABLE ->
                /* the read starts only while the call waits for it */
#ifdef MUTANT_READ_AFTER_END
                /* seeded fault: the reader does not ask whether it may */
                state[r] = READING; moved = 1;
#else
                ADVANCE(r, MAYREAD, READING);
#endif
                assert(!moved || phase[r] == ALIVE || phase[r] == VANISHED)
            };
            if
            :: atomic { !moved -> stdinHolder = FREE }
            :: atomic { moved -> moved = 0 };
                /* readLineWhileWanted: the line is taken once its end has
                 * come; a call that gave up meanwhile loses it */
                atomic {
                    stage[head] == 2 ->
                    assert(!endSeen[head]);
                    reqLine[r] = head;
                    head++;
                    stdinHolder = FREE
                };
                atomic { ADVANCE(r, READING, DONE); look = (moved && state[r] == DONEINLOOP); moved = 0 };
                if
                :: atomic { look -> look = 0 }; breakPending = 1
                :: else -> skip
                fi
            fi
        fi
    :: else -> skip
    fi
}

proctype Reader(byte r) {
    byte look;                  /* what its look found */
    bit ok;
    bit moved;

    do
    :: state[r] == TAKEN || state[r] == ENDED -> break
    :: state[r] == WAITING -> lookForInput(r)
    :: state[r] == LINETHERE -> breakUntilAnswered(r, LINETHERE)
    :: state[r] == INPUTTHERE -> breakUntilAnswered(r, INPUTTHERE)
    :: state[r] == DONEINLOOP -> breakUntilAnswered(r, DONEINLOOP)
    :: state[r] == MAYREAD || state[r] == MAYREADINLOOP -> readTheLine(r)
    :: else ->
IDLE(untilWoken):
        (wake[r]); wake[r] = 0  /* the call's to move */
    od;
    (through[r]);               /* the call's wake, then its mark */
    freeRequest(r)
}

/* The host event that runs a nested call, at any moment, or none. */
proctype HostEvent() {
    if
    :: eventPending = 1
    :: skip
    fi
}

proctype Input() {
    byte i;
    do
    :: i < LINES ->
        if
        :: arrive(1)            /* a part first */
        :: skip
        fi;
        arrive(2);
        i++
    :: else -> break
    od
}

init {
    byte i;
    atomic {
        for (i : 0 .. LINES - 1) {
            if
            :: endSeen[i] = 1
            :: endSeen[i] = 0
            fi
        }
        endSeen[LINES] = 1;
        if
        :: interrupts = INTERRUPTS
        :: interrupts = 0
        fi;
        for (i : 0 .. CALLS - 1) {
            reqLine[i] = NOLINE;
            callLine[i] = NOLINE
        }
        i = 0;
        run Input();
#ifdef NESTED
        run HostEvent();
#endif
        phase[FIRST] = ALIVE;
        run Call(FIRST)
    };
    (phase[FIRST] != ALIVE);
#if defined(SEQUENCE) || defined(JUMP)
    atomic { phase[NEXT] = ALIVE; run Call(NEXT) };
    (phase[NEXT] != ALIVE);
#endif
    hostDone = 1
}

/* Property 4, with weak fairness: the calls are over, and every request
 * whose reader was started is released, but one whose call vanished. */
#define RELEASED(r) (freed[r] || !started[r] || phase[r] == VANISHED)
ltl finishes { <> (hostDone && RELEASED(FIRST) && RELEASED(NEXT) && RELEASED(INNER)) }
