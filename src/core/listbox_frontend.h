// The events as the dialog's list boxes take them, for the dialog and the
// tests' recorder alike: an appended line is an append, a replacement a
// delete and an insert at the index of the last appended line. While none
// is appended that index is -1: the delete takes nothing and the insert
// appends, as a Windows list box does. One log per run.
#pragma once
#include "core/frontend.h"

#include <cstdio>

class ListBoxFrontEnd : public FrontEnd {
public:
    void lineAdded(const char* text, LineKind) override { cLog(text); }
    void lineReplaced(const char* text, LineKind) override { cUpdate(text); }
    // The version field, then the size field, in bytes.
    void recordAccepted(const char* version, long size) override
    {
        char sizeText[24];
        snprintf(sizeText, sizeof sizeText, "%ld", size);
        showVersion(version);
        showSize(sizeText);
    }

protected:
    // index: the new line's, which LB_ADDSTRING is given and ignores.
    virtual void listAdd(int index, const char* text) = 0;
    virtual void listDelete(int index) = 0;
    virtual void listInsert(int index, const char* text) = 0;
    virtual void showVersion(const char* text) = 0;
    virtual void showSize(const char* text) = 0;

private:
    // The first tool's two list-box procedures, by its names: cLog appends,
    // cUpdate replaces the last appended line.
    void cLog(const char* text) { listAdd(++iConsoleCount, text); }
    void cUpdate(const char* text)
    {
        listDelete(iConsoleCount);
        listInsert(iConsoleCount, text);
    }

    int iConsoleCount = -1; // the index of the last appended line
};
