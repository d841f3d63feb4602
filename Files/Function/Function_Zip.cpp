#include "Files/Function/Function_Zip.h"

#include <string>

#include "Files/Function/Function_DsCommon.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_Zip.h"

namespace {

// The archive: in the save area, else among the game's files, else the save-area path anyway.
std::string ArchivePath(const char* name) {
    std::string save, bundle;
    LoadSave_SavePath(save, name);
    if (!save.empty() && LoadSave_FileExists(save.c_str())) return save;
    LoadSave_BundlePath(bundle, name);
    if (!bundle.empty() && LoadSave_FileExists(bundle.c_str())) return bundle;
    return save;
}

DS_BUILTIN(F_ZipUnzip) {
    const std::string archive = ArchivePath(Arg_GetString(argc, args, 0));
    std::string destination;
    LoadSave_SavePath(destination, Arg_GetString(argc, args, 1));
    if (destination.empty()) {
        Ds_ResultReal(result, 0);
        return;
    }
    Ds_ResultReal(result, Zip_Unzip(archive.c_str(), destination.c_str()));
}

}  // namespace

void Function_Zip_Register() { Function_Add("zip_unzip", F_ZipUnzip, 2); }
