// FormatText: filling a string-table text.
#include "memora/shell/formattext.h"

// Copies strFormat, putting the next of args in place of each field: "%s: %ld" with "a" and "7"
// gives "a: 7". Any other text, "%d" included, is copied as it is.
QString FormatText(const QString& strFormat, const QStringList& args) {
    QString strResult;
    int nArg = 0;
    for (int i = 0; i < strFormat.size(); ++i) {
        const QStringView rest = QStringView(strFormat).mid(i);
        const int nField = rest.startsWith(u"%ld") ? 3 : rest.startsWith(u"%s") ? 2 : 0;
        if (nField == 0 || nArg >= args.size()) {
            strResult += strFormat[i];
            continue;
        }
        strResult += args[nArg++];
        // The loop's own ++i steps over the field's last character.
        i += nField - 1;
    }
    return strResult;
}
