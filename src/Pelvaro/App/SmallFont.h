#pragma once

#include <QFont>

namespace pelvaro {

// The application's small print (captions, counts under a bar, a map's scale
// and attribution): a little smaller than its normal text, never below the
// desktop's smallest readable size. Texts may be larger, never smaller.
QFont smallFont();

}  // namespace pelvaro
