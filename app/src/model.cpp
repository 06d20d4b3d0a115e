#include "app/src/model.h"

namespace drawlyne {

// ---- configuration --------------------------------------------------------

// ---- logbook record -------------------------------------------------------

}  // namespace drawlyne
