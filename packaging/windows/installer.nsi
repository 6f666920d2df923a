; The Windows installer of MCPTT Corvane (makensis 3.08 or later, 64-bit Unicode stubs).
; Built by packaging/windows/CMakeLists.txt with -DVERSION=<x.y.z> -DSTAGE=<dir> -DOUTFILE=<exe>
; -DICON=<ico> -DHELPER=<corvane-setup-helper.exe> -DAPP_ID=<id>, and -DSIGN=<command> when the
; build signs (the setup program and the uninstaller are then signed as they are written).
; STAGE holds mcptt-corvane.exe, WebView2Loader.dll and licenses\.
;
; Two kinds of install:
;   per user (the default): no administrator rights, "%LOCALAPPDATA%\Programs\MCPTT Corvane",
;     the current user's Start menu and registry (HKCU); the hourly update installs silently.
;   all users (/ALLUSERS): elevated, "Program Files\MCPTT Corvane", the common Start menu, HKLM.
;     /MANAGED (implies /ALLUSERS) records that the site deploys and updates the console itself:
;     the program's update check loop then stays idle.
; The program is never started elevated: from an elevated installer the helper asks the
; desktop's shell to start it as the signed-in user.
;
; Command line, besides NSIS's own /S (silent) and /D=<folder> (last and unquoted):
;   /P        passive: no questions, only the progress window, closed at the end
;   /R        start the program when the installation is done
;   /UPDATE   an update of an installed copy: into the install the running copy came from,
;             once it has ended
;   /ALLUSERS, /MANAGED  as above
;   /ARGS ... everything after it is handed, as written, to the program started by /R
; The updater hands over "/P /R /UPDATE /ARGS <the program's own arguments>", started in the
; running program's folder, which tells which install it came from.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
; Elevation is asked for only by an all-users install, by starting itself again (RelaunchElevated).
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "MCPTT Corvane"
!define PROGRAM "mcptt-corvane.exe"
!define SETTINGS_KEY "Software\tarnwell\MCPTT Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarnwell.corvane"
; The Evergreen WebView2 Runtime's client key: "pv" holds its version once installed.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's standalone runtime installer, which a site may put beside the setup program.
!define WEBVIEW2_INSTALLER "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

!ifdef SIGN
  !finalize '${SIGN} "%1"'
  !uninstfinalize '${SIGN} "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
ShowInstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "tarnwell"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

Var Passive
Var Relaunch
Var Update
Var AllUsers
Var Managed
Var Elevated
Var InstallerOptions
Var ProgramArgs

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassiveOrUpdate
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgramFromFinishPage
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Splits $0 at the first word "/ARGS": $1 gets the installer's options before it, $2 the text
; after it (the program's arguments, as written). Without the word, $1 is all and $2 empty.
Function SplitAtProgramArgs
  StrCpy $1 $0
  StrCpy $2 ""
  StrLen $R1 $0
  StrCpy $R0 0
  ${DoWhile} $R0 < $R1
    StrCpy $R2 $0 5 $R0
    IntOp $R3 $R0 - 1
    StrCpy $R4 $0 1 $R3
    IntOp $R5 $R0 + 5
    StrCpy $R6 $0 1 $R5
    ; A word of its own: at the start or after a blank, and at the end or before a blank.
    ${If} $R2 == "/ARGS"
      ${If} $R0 == 0
      ${OrIf} $R4 == " "
        ${If} $R6 == ""
        ${OrIf} $R6 == " "
          StrCpy $1 $0 $R0
          IntOp $R5 $R5 + 1
          StrCpy $2 $0 "" $R5
          Return
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd

; Sets $3 to 1 when the option $4 is among the installer's options $1, else 0.
Function HasOption
  ClearErrors
  ${GetOptions} $1 $4 $R9
  ${If} ${Errors}
    StrCpy $3 0
  ${Else}
    StrCpy $3 1
  ${EndIf}
FunctionEnd

; Sets $3 to 1 when this process runs with administrator rights (an elevated token), else 0.
Function IsElevated
  UserInfo::GetAccountType
  Pop $R9
  ${If} $R9 == "Admin"
    StrCpy $3 1
  ${Else}
    StrCpy $3 0
  ${EndIf}
FunctionEnd

; An update goes into the install the running program came from: the program starts the
; installer in its own folder. Failing that, the current user's install, then the all-users one.
Function ChooseUpdatedInstall
  ReadRegStr $R0 HKLM "${SETTINGS_KEY}" "InstallDir"
  ReadRegStr $R1 HKCU "${SETTINGS_KEY}" "InstallDir"
  System::Call 'kernel32::GetCurrentDirectoryW(i ${NSIS_MAX_STRLEN}, w .R2)'
  ${If} $R0 != ""
  ${AndIf} $R2 == $R0
    StrCpy $AllUsers 1
  ${ElseIf} $R1 != ""
    StrCpy $AllUsers 0
  ${ElseIf} $R0 != ""
    StrCpy $AllUsers 1
  ${EndIf}
FunctionEnd

; Starts this installer again with administrator rights (Windows asks) and the same options,
; waits for it and ends. An elevated copy that still is not elevated gives up.
Function RelaunchElevated
  ClearErrors
  ${GetOptions} $InstallerOptions "/ELEVATED" $R9
  ${IfNot} ${Errors}
    MessageBox MB_ICONSTOP "Installing ${PRODUCT} for all users needs administrator rights." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
  StrCpy $R0 "/ELEVATED /ALLUSERS $InstallerOptions"
  ${If} $ProgramArgs != ""
    StrCpy $R0 "$R0 /ARGS $ProgramArgs"
  ${EndIf}
  ${If} $INSTDIR != ""
    StrCpy $R0 "$R0 /D=$INSTDIR"
  ${EndIf}
  ClearErrors
  ExecShellWait "runas" "$EXEPATH" $R0
  ; Elevation refused (or not possible): an update leaves the installed version as it was, and
  ; the program it ended comes back, as this user, to offer the update again later.
  ${If} ${Errors}
  ${AndIf} $Update == 1
  ${AndIf} $Relaunch == 1
    ReadRegStr $R1 HKLM "${SETTINGS_KEY}" "InstallDir"
    ${If} ${FileExists} "$R1\${PROGRAM}"
      Exec '"$R1\${PROGRAM}" $ProgramArgs'
    ${EndIf}
  ${EndIf}
  Quit
FunctionEnd

; Whether the Evergreen WebView2 Runtime is installed, machine-wide or for this user: $3 = 1/0.
Function FindWebView2Runtime
  StrCpy $3 0
  SetRegView 32
  ReadRegStr $R0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  ReadRegStr $R1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 != ""
  ${AndIf} $R0 != "0.0.0.0"
    StrCpy $3 1
  ${ElseIf} $R1 != ""
  ${AndIf} $R1 != "0.0.0.0"
    StrCpy $3 1
  ${EndIf}
FunctionEnd

; Before anything is copied: without the runtime the program cannot start. Its standalone
; installer beside the setup program is run (silent with a silent or passive setup); else the
; user is told what to install, and nothing is installed.
Function RequireWebView2Runtime
  Call FindWebView2Runtime
  ${If} $3 == 1
    Return
  ${EndIf}
  ${If} ${FileExists} "$EXEDIR\${WEBVIEW2_INSTALLER}"
    ${If} ${Silent}
    ${OrIf} $Passive == 1
      ExecWait '"$EXEDIR\${WEBVIEW2_INSTALLER}" /silent /install' $R0
    ${Else}
      ExecWait '"$EXEDIR\${WEBVIEW2_INSTALLER}" /install' $R0
    ${EndIf}
    Call FindWebView2Runtime
    ${If} $3 == 1
      Return
    ${EndIf}
    MessageBox MB_ICONSTOP "The Microsoft Edge WebView2 Runtime could not be installed ($\"${WEBVIEW2_INSTALLER}$\" ended with $R0).$\r$\n$\r$\n${PRODUCT} was not installed." /SD IDOK
  ${Else}
    MessageBox MB_ICONSTOP "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from ${WEBVIEW2_PAGE} (or put its standalone installer, ${WEBVIEW2_INSTALLER}, beside this setup program) and run the setup again.$\r$\n$\r$\n${PRODUCT} was not installed." /SD IDOK
  ${EndIf}
  SetErrorLevel 3
  Quit
FunctionEnd

Function .onInit
  SetRegView 64
  ${GetParameters} $0
  Call SplitAtProgramArgs
  StrCpy $InstallerOptions $1
  StrCpy $ProgramArgs $2
  StrCpy $4 "/P"
  Call HasOption
  StrCpy $Passive $3
  StrCpy $4 "/R"
  Call HasOption
  StrCpy $Relaunch $3
  StrCpy $4 "/UPDATE"
  Call HasOption
  StrCpy $Update $3
  StrCpy $4 "/MANAGED"
  Call HasOption
  StrCpy $Managed $3
  StrCpy $4 "/ALLUSERS"
  Call HasOption
  StrCpy $AllUsers $3
  ${If} $Managed == 1
    StrCpy $AllUsers 1
  ${EndIf}
  ${If} $Update == 1
  ${AndIf} $AllUsers == 0
    Call ChooseUpdatedInstall
  ${EndIf}

  ; The runtime is looked for as the user who started the setup, before any elevation: an
  ; elevated copy runs as the administrator who gave the rights, whose HKCU does not hold the
  ; runtime this user installed for themselves. The elevated copy trusts that check.
  ClearErrors
  ${GetOptions} $InstallerOptions "/ELEVATED" $R9
  ${If} ${Errors}
    Call RequireWebView2Runtime
  ${EndIf}

  Call IsElevated
  StrCpy $Elevated $3
  ${If} $AllUsers == 1
  ${AndIf} $Elevated == 0
    Call RelaunchElevated
  ${EndIf}

  ; $INSTDIR is set here only when /D= gave it.
  ${If} $AllUsers == 1
    SetShellVarContext all
    ${If} $INSTDIR == ""
      ReadRegStr $INSTDIR HKLM "${SETTINGS_KEY}" "InstallDir"
    ${EndIf}
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${Else}
    SetShellVarContext current
    ${If} $INSTDIR == ""
      ReadRegStr $INSTDIR HKCU "${SETTINGS_KEY}" "InstallDir"
    ${EndIf}
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
  ${EndIf}

  InitPluginsDir
  File "/oname=$PLUGINSDIR\corvane-setup-helper.exe" "${HELPER}"
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenPassiveOrUpdate
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; The updating program ends right after starting us: wait (up to 30 s) until its file can be
; written, so that no file of the old version stays behind in use.
Function WaitForRunningProgram
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  StrCpy $R0 0
  ${Do}
    ClearErrors
    FileOpen $R1 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $R1
      Return
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= 60
      Return
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

Section "MCPTT Corvane" main
  SectionIn RO
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call WaitForRunningProgram
  SetOverwrite on
  File "${STAGE}\${PROGRAM}"
  File "${STAGE}\WebView2Loader.dll"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut carries the program's application user model id (set by the program for its
  ; process too): a pinned console and the running one share one taskbar button.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  ExecWait '"$PLUGINSDIR\corvane-setup-helper.exe" app-id "$SMPROGRAMS\${PRODUCT}.lnk" ${APP_ID}'

  ; SHCTX is HKLM for an all-users install, HKCU for a per-user one (SetShellVarContext).
  WriteRegStr SHCTX "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  ${If} $Managed == 1
    WriteRegDWORD HKLM "${SETTINGS_KEY}" "ManagedUpdates" 1
  ${ElseIf} $Update == 0
    DeleteRegValue SHCTX "${SETTINGS_KEY}" "ManagedUpdates"
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "tarnwell"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Starts the installed program with $0 as its arguments, never with this installer's elevation.
Function StartProgram
  ${If} $Elevated == 0
    Exec '"$INSTDIR\${PROGRAM}" $0'
    Return
  ${EndIf}
  ExecWait '"$PLUGINSDIR\corvane-setup-helper.exe" start "$INSTDIR\${PROGRAM}" $0' $R0
  ${If} $R0 != 0
    MessageBox MB_ICONINFORMATION "${PRODUCT} is installed. Start it from the Start menu." /SD IDOK
  ${EndIf}
FunctionEnd

Function StartProgramFromFinishPage
  StrCpy $0 ""
  Call StartProgram
FunctionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    StrCpy $0 $ProgramArgs
    Call StartProgram
  ${EndIf}
FunctionEnd

; Which install this uninstaller belongs to: the all-users one when the machine's record names
; its folder, else the current user's. Removing an all-users install asks for elevation.
Function un.onInit
  SetRegView 64
  ReadRegStr $R0 HKLM "${SETTINGS_KEY}" "InstallDir"
  ${If} $R0 != ""
  ${AndIf} $R0 == $INSTDIR
    StrCpy $AllUsers 1
    SetShellVarContext all
    UserInfo::GetAccountType
    Pop $R9
    ${If} $R9 != "Admin"
      ${GetParameters} $R1
      ClearErrors
      ${GetOptions} $R1 "/ELEVATED" $R2
      ${IfNot} ${Errors}
        MessageBox MB_ICONSTOP "Removing ${PRODUCT} for all users needs administrator rights." /SD IDOK
        SetErrorLevel 740
        Quit
      ${EndIf}
      ExecShellWait "runas" "$INSTDIR\uninstall.exe" "/ELEVATED $R1"
      Quit
    ${EndIf}
  ${Else}
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${EndIf}
FunctionEnd

; The dispatcher's settings live in each user's own profile and stay.
Section "Uninstall"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${SETTINGS_KEY}"
  DeleteRegKey /ifempty SHCTX "Software\tarnwell"
SectionEnd
