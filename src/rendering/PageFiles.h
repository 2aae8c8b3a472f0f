#pragma once

#include <QStringList>

// The files every page needs: the page process's program, the page templates and the scripts
// and style sheets they load from the resources folder. Checked once at start so that an
// incomplete installation is reported then, not found later as a page that stays empty.
namespace PageFiles {

// The templates' names, in the resources folder.
QStringList templates();
// What is missing, as paths; empty when all is there.
QStringList missing();

}  // namespace PageFiles
