/*
 * Checks the index before touching the vector, so a refused call changes nothing.
 */
#include "support/line_list.h"

bool LineList::remove(int index)
{
    if (index < 0 || size_t(index) >= lines.size())
        return false;
    lines.erase(lines.begin() + index);
    return true;
}

int LineList::insert(int index, const char* text)
{
    // An index equal to the size also appends: with 3 lines, 3 passes and 4 gives -1.
    if (index == -1)
        index = int(lines.size());
    else if (index < 0 || size_t(index) > lines.size())
        return -1;
    lines.insert(lines.begin() + index, text);
    return index;
}
