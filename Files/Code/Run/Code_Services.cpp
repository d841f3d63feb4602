#include "Files/Code/Run/Code_Services.h"

#include "Files/Code/Run/Code_ErrorReport.h"
#include "Files/Code/Values/Code_Error.h"

void Code_InstallServices() { Errors_SetReporter(Error_RunReporter()); }
