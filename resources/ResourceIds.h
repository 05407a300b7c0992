// Identifiers of the program's resources and of the shell's commands, shared by the resource
// data in this folder and the code that loads the resources and handles the commands.
#pragma once

// Resources
inline constexpr int IDI_MAIN_ICON = 101;    // icon group: the star, 48/32/16 px
inline constexpr int IDR_MAIN_ACCEL = 113;   // accelerator table
inline constexpr int IDR_MENU = 141;         // the main window's menu
inline constexpr int IDD_SELECTDEVICE = 144; // the "Direct3D Settings" dialog

// Commands (the low word of WM_COMMAND's wParam)
inline constexpr int IDM_CHANGEDEVICE = 40002;     // "Config &display...\tF2", F2
inline constexpr int IDM_TOGGLEFULLSCREEN = 40003; // Alt+Enter
inline constexpr int IDM_TOGGLESTART = 40004;      // toggle animation
inline constexpr int IDM_SINGLESTEP = 40005;       // one step of the animation
inline constexpr int IDM_EXIT = 40006;             // "E&xit\tESC", Esc, Alt+X
