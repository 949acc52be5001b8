#include "ui/icons.h"

QIcon theme_icon(const char* name) {
    const QString n = QString::fromLatin1(name);
    return QIcon::fromTheme(n, QIcon(QStringLiteral(":/icons/") + n + QStringLiteral(".png")));
}

QIcon app_icon() {
    return QIcon(QStringLiteral(":/icons/vantor-manager.png"));
}
