/*
 * Locates the help PDFs. help_dir uses the program's own folder when a manual PDF sits there, else
 * a build-configured path relative to it. help_document_path tries the working directory before
 * that folder.
 */
#include "ui/helpdocs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString help_dir(const QString& bin_dir) {
    const QDir bin(bin_dir);
    if (!bin.entryList({QStringLiteral("Vantor Manager*.pdf")}, QDir::Files).isEmpty()) {
        return bin.absolutePath();
    }
    return QDir::cleanPath(bin.absoluteFilePath(QStringLiteral(VANTOR_HELP_FROM_BIN)));
}

QString help_document_path(const QString& name) {
    for (const QString& dir :
         {QDir::currentPath(), help_dir(QCoreApplication::applicationDirPath())}) {
        const QFileInfo f(QDir(dir), name);
        if (f.isFile()) return QDir::cleanPath(f.absoluteFilePath());
    }
    return {};
}
