#pragma once

// Resource and control ids, shared by the resource script and the code.
// Control ids stay clear of IDOK and IDCANCEL, which the dialog manager
// sends on Return and Escape.

#define IDI_QDRFIX 1
#define IDB_FOLDER 101
#define IDB_LEAF 102

#define IDC_BUTTON1 201
#define IDC_EDIT1 202
#define IDC_LISTBOX1 203
#define IDC_LABEL1 204
#define IDC_DIRECTORYOUTLINE1 205
#define IDC_BUTTON2 206
#define IDC_LISTNOTE 207
