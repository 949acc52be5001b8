#include "ui/helpdocs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString help_document_path(const QString& name) {
    const QString bin = QCoreApplication::applicationDirPath();
    const QStringList dirs = {QDir::currentPath(), bin,
                              bin + QStringLiteral("/" VANTOR_HELP_FROM_BIN)};
    for (const QString& dir : dirs) {
        const QFileInfo f(QDir(dir), name);
        if (f.isFile()) return QDir::cleanPath(f.absoluteFilePath());
    }
    return {};
}
