// Loading the parts of the user's locale that the program's output depends on: the
// character classes (which bytes of a file name are shown as they are, and the
// encoding's quotation marks) and the messages (the catalogue's language and the
// system's error texts). Only those two are loaded, which keeps start-up short; the
// program formats no numbers, dates or money and sorts nothing.
#ifndef TARVEL_PROGRAM_LOCALE_H
#define TARVEL_PROGRAM_LOCALE_H

// Set LC_CTYPE and LC_MESSAGES from the environment exactly as setlocale (LC_ALL, "")
// would set them, including its all-or-nothing rule: when the environment names a
// locale that cannot be loaded for any category, every category stays "C". Returns
// true when the environment's locale is in use, false when it stayed "C".
bool set_program_locale();

#endif
