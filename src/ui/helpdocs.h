#pragma once
// Where the console finds its help documents.

#include <QString>

// The full path of the help document `name`: looked up in the working directory, beside the
// program (a build tree or a portable install) and in the installed documentation directory.
// Empty when it is in none of them.
QString help_document_path(const QString& name);
