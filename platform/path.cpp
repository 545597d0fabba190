/*
 * Maps a phone path to one below the folder that an environment variable names, and makes folders
 * there, parents first.
 */
#include "platform/path.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

rooted_path platform_path(const char *path)
{
    const char *root = getenv(PLATFORM_ROOT_VARIABLE);
    if (!root)
        root = "";
    size_t root_length = strlen(root);
    while (root_length > 0 && root[root_length - 1] == '/')
        root_length--;
    path += strspn(path, "/");

    rooted_path result;
    // Root "/tmp/x//" and path "/a/b" give "/tmp/x/a/b". A result that does not fit becomes an
    // empty string, never a shortened path.
    const int length = snprintf(result.text, sizeof result.text, "%.*s/%s", int(root_length), root, path);
    if (length < 0 || size_t(length) >= sizeof result.text)
        result.text[0] = '\0';
    return result;
}

int platform_make_folders(const char *path, unsigned mode)
{
    rooted_path folder = platform_path(path);
    // A parent that cannot be made shows as a failure of the last step.
    for (char *slash = strchr(folder.text, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        mkdir(folder.text, mode);
        *slash = '/';
    }
    // The errno tested below comes from this call; EEXIST is success only if a folder, not a file,
    // has the name.
    if (mkdir(folder.text, mode) == 0)
        return 0;
    struct stat status;
    return errno == EEXIST && stat(folder.text, &status) == 0 && S_ISDIR(status.st_mode) ? 0 : -1;
}
