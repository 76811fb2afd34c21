// Prompt escape translation: turns the two-byte backslash escapes of a prompt
// (\a \b \f \n \r \t \v \0 and \\) into the characters they stand for, in
// place, before the entry shows the prompt.
#ifndef VANTREL_COMMAND_PROMPT_ESCAPES_H
#define VANTREL_COMMAND_PROMPT_ESCAPES_H

// Looks letter up among the escape letters. On a match stores the character
// that the escape stands for through out and returns true; otherwise leaves
// out's byte alone and returns false. A NUL letter matches, giving NUL: a
// backslash at the very end of a text stands for nothing. False if out is null.
bool lookupEscape(char letter, char *out);

// Translates every escape of text in place; the text can only shrink. A
// backslash followed by any other byte stays as it is, and so does that byte.
// Backslashes are found character by character in the text's multibyte
// encoding, so a 0x5C byte inside a double-byte character is left alone.
void translatePromptEscapes(char *text);

#endif
