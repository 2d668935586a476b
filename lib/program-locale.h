// Loading the parts of the user's locale that the program's output depends on: the
// character classes (which bytes of a file name are shown as they are, and the
// encoding's quotation marks) and the messages (the catalogue's language and the
// system's error texts). Only those two are loaded, which keeps start-up short; the
// program formats no numbers, dates or money and sorts nothing. They are loaded only
// once there is something to print: most runs print nothing, and for a run that places
// one file, loading a locale is a good part of its cost. So every path that prints
// text calls ensure_program_locale first: the look-ups of i18n.h, the quoting
// functions, error, the help and version texts, and the option parser's complaints.
#ifndef TARVEL_PROGRAM_LOCALE_H
#define TARVEL_PROGRAM_LOCALE_H

// Set LC_CTYPE and LC_MESSAGES from the environment exactly as setlocale (LC_ALL, "")
// would set them, including its all-or-nothing rule: when the environment names a
// locale that cannot be loaded for any category, every category stays "C". Returns
// true when the environment's locale is in use, false when it stayed "C".
bool set_program_locale();

// Leave the locale and the message catalogue of text domain DOMAIN (catalogues under
// LOCALEDIR) to the first ensure_program_locale; both strings must stay valid. Loads
// them at once only where the locale depends on the working directory, which the
// program may move before it prints: a relative directory in LOCPATH.
void defer_program_locale(char const *domain, char const *localedir);

// The first call after defer_program_locale loads what it left: set_program_locale,
// then the text domain bound to its directory and made current. Later calls do
// nothing, and so does every call in a process that never deferred its locale (a
// test that sets its own). Keeps errno, so a message's system error survives it.
void ensure_program_locale();

#endif
