// FormatText: fills the "%s" and "%ld" fields of a string-table text.
#pragma once

#include <QString>
#include <QStringList>

// The fields are filled left to right with args; the texts filled in are not
// scanned again, and fields beyond args stay as they are.
QString FormatText(const QString& strFormat, const QStringList& args);
