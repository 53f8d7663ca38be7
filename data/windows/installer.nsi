; The Windows installer: a per-user install (no administrator rights) into the user's programs
; folder, a Start-menu entry, an uninstaller in the user's Apps list, and the choice to start with
; Windows (the current user's Run key, through `lidward.exe --autostart`; off unless chosen).
; The uninstaller keeps the settings and the photos unless asked to remove them too.
;
; Built by the build (cmake/windows.cmake) with makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DSTAGE=<folder with the files> \
;            -DOUTFILE=<setup.exe> -DICON=<lidward.ico> installer.nsi
; Silent: setup.exe /S [/AUTOSTART] [/D=folder]; uninstall.exe /S [/REMOVEDATA].

Unicode true
Target amd64-unicode  ; the program is 64-bit only
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Corvelle"
!define PUBLISHER "Tesmarin"
!define IDENTIFIER "org.tesmarin.lidward"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\lidward.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The page's language first; the system's UI language chooses between them.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString SecProgram ${LANG_SIMPCHINESE} "${PRODUCT} 程序"
LangString SecProgram ${LANG_ENGLISH} "${PRODUCT} (the program)"
LangString SecAutostart ${LANG_SIMPCHINESE} "开机时自动启动（登录 Windows 后）"
LangString SecAutostart ${LANG_ENGLISH} "Start with Windows (when you sign in)"
LangString SecData ${LANG_SIMPCHINESE} "同时删除设置、日志和入侵照片"
LangString SecData ${LANG_ENGLISH} "Also remove the settings, the log and the intruder photos"
LangString Running ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行。请先在托盘图标的菜单中选择“退出”，然后点“重试”。"
LangString Running ${LANG_ENGLISH} "${PRODUCT} is running. Choose 退出 (Quit) in its tray icon's menu first, then Retry."
LangString NoWebView2 ${LANG_SIMPCHINESE} "这台电脑上没有找到 Microsoft Edge WebView2 运行时，${PRODUCT} 的控制界面需要它才能显示。$\r$\n$\r$\n请从 ${WEBVIEW2_DOWNLOAD} 下载并安装 “Evergreen Bootstrapper”（常青版运行时），然后重新启动 ${PRODUCT}。$\r$\n$\r$\n安装会继续：没有运行时，托盘图标照常可用（布防、撤防）。"
LangString NoWebView2 ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime was not found on this computer; ${PRODUCT} needs it to show its window.$\r$\n$\r$\nDownload the Evergreen Bootstrapper from ${WEBVIEW2_DOWNLOAD}, install it and start ${PRODUCT} again.$\r$\n$\r$\nSetup goes on: without the runtime the tray icon still arms and disarms."
LangString AutostartFailed ${LANG_SIMPCHINESE} "未能设置开机启动：lidward.exe --autostart 返回"
LangString AutostartFailed ${LANG_ENGLISH} "Start with Windows could not be set: lidward.exe --autostart returned"

; The program's own single-instance mutex: its files cannot be replaced or removed while it runs.
!macro WAIT_UNTIL_CLOSED
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${IDENTIFIER}") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(Running)" /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

Var RuntimeFolder  ; the WebView2 runtime's, "" when there is none

; Where the program looks for the runtime (shell/win32/webview2_loader.cpp): each channel's
; EBWebView folder in EdgeUpdate's ClientState, machine-wide then per user, 32-bit view.
Function FindWebView2
  Push $1
  Push $2
  SetRegView 32
  StrCpy $0 ""
  ${ForEach} $1 0 7 + 1
    ${Select} $1
      ${Case2} 0 1
        StrCpy $2 "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
      ${Case2} 2 3
        StrCpy $2 "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
      ${Case2} 4 5
        StrCpy $2 "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"
      ${CaseElse}
        StrCpy $2 "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
    ${EndSelect}
    IntOp $R9 $1 % 2
    ${If} $R9 == 0
      ReadRegStr $0 HKLM "Software\Microsoft\EdgeUpdate\ClientState\$2" "EBWebView"
    ${Else}
      ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\ClientState\$2" "EBWebView"
    ${EndIf}
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\EBWebView\x64\EmbeddedBrowserWebView.dll"
      ${Break}
    ${EndIf}
    StrCpy $0 ""
  ${Next}
  SetRegView 64
  Pop $2
  Pop $1
FunctionEnd

Section "!$(SecProgram)" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\lidward.exe"
  File "${STAGE}\lidward-headless.exe"
  File "${STAGE}\send_email.py"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\lidward.exe" "" "$INSTDIR\lidward.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lidward.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $RuntimeFolder == ""
    DetailPrint "$(NoWebView2)"
  ${EndIf}
SectionEnd

; Off unless chosen; an update shows (and keeps) what the install before it had.
Section /o "$(SecAutostart)" SecAutostart
  ExecWait '"$INSTDIR\lidward.exe" --autostart enable' $0
  ${If} $0 != 0
    DetailPrint "$(AutostartFailed) $0"
  ${EndIf}
SectionEnd

; Not chosen: the value goes, if it names this installation's program.
Function .onInstSuccess
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $0 == '"$INSTDIR\lidward.exe"'
      DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  !insertmacro WAIT_UNTIL_CLOSED
  ; Said before anything else, so that the runtime can be fetched while setup goes on.
  Call FindWebView2
  StrCpy $RuntimeFolder $0
  ${If} $RuntimeFolder == ""
    MessageBox MB_OK|MB_ICONINFORMATION "$(NoWebView2)" /SD IDOK
  ${EndIf}
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 != ""
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "un.$(SecProgram)" UnSecMain
  SectionIn RO
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\lidward.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; File by file: the folder may be one the user chose, with other things in it.
  Delete "$INSTDIR\lidward.exe"
  Delete "$INSTDIR\lidward-headless.exe"
  Delete "$INSTDIR\send_email.py"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The web view's own profile: the runtime's cache, nothing of the user's.
  RMDir /r "$LOCALAPPDATA\lidward\WebView2"
  RMDir "$LOCALAPPDATA\lidward"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The settings, the log, the decoy screenshot, the outbox and the photos kept in the app data
; folder; of the default photo folder only the intruder photos, then the folder if that left it
; empty. A photo folder the user chose elsewhere is the user's.
Section /o "un.$(SecData)" UnSecData
  RMDir /r "$APPDATA\lidward"
  Delete "$PICTURES\Lidward\intruder_*.*"
  RMDir "$PICTURES\Lidward"
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro WAIT_UNTIL_CLOSED
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
