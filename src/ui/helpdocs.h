#pragma once
// Where the console finds its help documents.

#include <QString>

// The folder of the help documents of a program in `bin_dir`: beside it when they are there (a
// build tree or a portable install), else the installed documentation folder.
QString help_dir(const QString& bin_dir);

// The full path of the help document `name`: looked up in the working directory, then in
// help_dir() of the running program. Empty when it is in neither.
QString help_document_path(const QString& name);
