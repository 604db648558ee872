// Path names between the file system's bytes and the texts widgets show.
//
// A name on this host is any string of bytes; a text (QString) is UTF-16.
// PathText turns the bytes into a text that PathBytes turns back into the
// very same bytes: valid UTF-8 becomes the characters it encodes, and each
// byte that is not part of valid UTF-8 becomes one of the code units U+DC80
// to U+DCFF. Those are lone low surrogates, which no valid text holds, so
// nothing typed or shown can be mistaken for them. Such a byte shows as a
// replacement mark. A text that a person typed is plain Unicode and becomes
// its UTF-8 bytes.
//
// QFile::encodeName and decodeName lose these bytes: the chooser, the
// commands it serves and the profile go through PathText and PathBytes.
#pragma once

#include <QString>
#include <string>

QString PathText(const std::string& bytes);
std::string PathBytes(const QString& text);

// A name as shown in a list: on one line, and two names that differ look
// different. As PathText, except that a control character shows as \n, \t,
// \r or \xNN, a byte that is not valid UTF-8 as \xNN, and a backslash as
// \\. For display only: it never goes back to bytes.
QString PathDisplay(const QString& text);
