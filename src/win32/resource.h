// Resource ids of vmc-updater.exe, shared by the resource script and the code.
#pragma once

#define IDD_MAIN 101
#define IDI_APP 201

// Controls created by the dialog procedure.
#define IDC_PORTS 0
#define IDC_LOG 1002
#define IDC_PROGRESS 1003
#define IDC_FWVERSION 1004
#define IDC_FWSIZE 1005

#define IDT_PROGRESS 1001
