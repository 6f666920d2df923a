; The Windows installer of MCPTT Corvane (makensis 3, 64-bit Unicode stubs).
; Built by packaging/windows/CMakeLists.txt with -DVERSION=<x.y.z> -DSTAGE=<dir> -DOUTFILE=<exe>;
; STAGE holds mcptt-corvane.exe, WebView2Loader.dll and licenses\.
;
; Command line, besides NSIS's own /S (silent) and /D=<folder> (last and unquoted):
;   /P        passive: no questions, only the progress window, closed at the end
;   /R        start the program when the installation is done
;   /UPDATE   an update of an installed copy: into its folder, once the running copy has ended
;   /ARGS ... everything after it is handed, as written, to the program started by /R
; The updater hands over "/P /R /UPDATE /ARGS <the program's own arguments>".

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "MCPTT Corvane"
!define PROGRAM "mcptt-corvane.exe"
!define SETTINGS_KEY "Software\tarnwell\MCPTT Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarnwell.corvane"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${SETTINGS_KEY}" "InstallDir"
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
Var ProgramArgs

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassiveOrUpdate
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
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

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ${GetParameters} $0
  Call SplitAtProgramArgs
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

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "tarnwell"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\${PROGRAM}" $ProgramArgs'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

; The dispatcher's settings live in each user's own profile and stay.
Section "Uninstall"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\tarnwell"
SectionEnd
