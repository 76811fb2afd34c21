// Where vantrel-host finds the module when --module names none (see
// system.h): beside the program in the build tree, or, in an installed tree,
// in the module directory at the place relative to the program that
// cmake/install.cmake gives. The paths are relative to the program's own
// file, never to the build tree, so an installed tree may be moved.
#include <stdio.h>

#include <string>

#include "standin/program/system.h"

namespace {

bool fileExists(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    fclose(file);
    return true;
}

// directory (ending in its separator) joined with a relative path in '/'
// form, each leading ".." taking off one of the directory's own parts.
std::string joined(std::string directory, std::string relative, char separator)
{
    while (relative.compare(0, 3, "../") == 0 && directory.size() > 1) {
        size_t parent = directory.find_last_of("\\/", directory.size() - 2);
        if (parent == std::string::npos)
            break;
        directory.erase(parent + 1);
        relative.erase(0, 3);
    }
    for (char &c : relative)
        if (c == '/')
            c = separator;
    return directory + relative;
}

}  // namespace

std::string defaultModulePath()
{
    std::string program = runningProgramPath();
    size_t end = program.find_last_of("\\/");
    if (end == std::string::npos)
        return VANTREL_MODULE_FILE_NAME;
    std::string directory = program.substr(0, end + 1);
    std::string beside = directory + VANTREL_MODULE_FILE_NAME;
    if (fileExists(beside))
        return beside;
    std::string installed =
        joined(directory, VANTREL_MODULE_DIR_FROM_PROGRAM "/" VANTREL_MODULE_FILE_NAME, program[end]);
    return fileExists(installed) ? installed : beside;
}
