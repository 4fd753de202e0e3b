#include "KEOUtilLib/KEOExport.h"
