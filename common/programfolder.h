// The program's own folder: where the running executable lies, with data/
// and bat/ beside it. It is found from the executable's path, never from the
// current directory, which belongs to whoever started the program (a
// downloaded archive's folder, say) and may hold anything.
#pragma once

#include <QString>

// The folder, absolute, without a trailing separator.
QString ProgramFolder();
// <program folder>/<relative>, for instance ProgramFile("data/common.qss").
QString ProgramFile(const QString& relative);

// Another folder stands for the program's (tests that bring their own data);
// an empty one goes back to the executable's.
void SetProgramFolder(const QString& folder);

// A style-sheet url() naming a file of the program folder; quoted, so that
// any folder name works.
QString StyleSheetUrl(const QString& relative);
// The style sheet with every relative url() turned into the program
// folder's file of that name; absolute ones and resource paths stay.
QString AnchorStyleSheetUrls(const QString& sheet);
