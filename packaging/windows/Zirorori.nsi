; The Windows installer of Zirorori, for one user and without administrator rights.
; Built by scripts/package-windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSOURCE=<program folder> -DOUTFILE=<setup.exe>
;            -DICON=<icon> -DFILELIST=<its files to delete> [-DCOMPRESSOR=zlib] Zirorori.nsi
; Installs the program folder into %LOCALAPPDATA%\Programs\Zirorori (which is then also the
; program's data folder: the task file, the journal and the log live beside the executable),
; adds a Start-menu shortcut, registers the uninstaller for the user and, when the option is
; ticked, the "Zirorori" value of the user's Run key, written as the program writes it.
; Silent use: "/S". An upgrade stops the running copy with "-stop" first and keeps every file
; the program made. The uninstaller removes the program's own files, its shortcut and its
; registry values; the tasks and the journal stay unless its option says otherwise.

Unicode true
Target amd64-unicode
!ifdef COMPRESSOR
SetCompressor /SOLID ${COMPRESSOR}
!else
SetCompressor /SOLID lzma
!endif
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Zirorori"
!define PUBLISHER "Zirorori"
!define EXE "Duzizurad.exe"
!define UNINSTALLER "Desinstaller.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© ${PUBLISHER}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "-show"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer Zirorori maintenant"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "French"

; Asks the copy started from $INSTDIR to stop ("-stop" waits until it has ended; it ends with
; an error when no copy runs, which is fine), then waits until its executable may be replaced.
!macro StopRunningCopy
    ${If} ${FileExists} "$INSTDIR\${EXE}"
        DetailPrint "Arrêt de Zirorori s'il est lancé"
        ExecWait '"$INSTDIR\${EXE}" -stop'
        StrCpy $1 0
        ${Do}
            ClearErrors
            FileOpen $0 "$INSTDIR\${EXE}" a
            ${IfNot} ${Errors}
                FileClose $0
                ${Break}
            ${EndIf}
            IntOp $1 $1 + 1
            ${If} $1 > 40
                ${Break}
            ${EndIf}
            Sleep 250
        ${Loop}
    ${EndIf}
!macroend

Section "Zirorori (requis)" SecProgram
    SectionIn RO
    !insertmacro StopRunningCopy
    SetOutPath "$INSTDIR"
    ; The program's own files only: the task file, the journal and the log are never in the
    ; package, so an upgrade keeps the user's.
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    SetShellVarContext current
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "-show" "$INSTDIR\${EXE}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The value the program's own "-register" writes: the executable's path, quoted.
Section "Lancer Zirorori à l'ouverture de session" SecAutostart
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${EXE}"'
SectionEnd

Section "-Autostart off"
    ${IfNot} ${SectionIsSelected} ${SecAutostart}
        DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    ${EndIf}
SectionEnd

Function .onInit
    ; An upgrade keeps the user's choice: the option starts unticked when an installed copy
    ; is not started at log-on.
    ${If} ${FileExists} "$INSTDIR\${EXE}"
        ClearErrors
        ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
        ${If} ${Errors}
            !insertmacro UnselectSection ${SecAutostart}
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "un.Zirorori" UnSecProgram
    SectionIn RO
    !insertmacro StopRunningCopy
    ; The files of the package, listed from the program folder it was built from.
    !include "${FILELIST}"
    Delete "$INSTDIR\${UNINSTALLER}"

    SetShellVarContext current
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The Run value only when it starts this copy.
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $0 == '"$INSTDIR\${EXE}"'
    ${OrIf} $0 == "$INSTDIR\${EXE}"
        DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
        DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
    ${EndIf}
SectionEnd

Section /o "un.Supprimer aussi les tâches, le journal et le log" UnSecData
    RMDir /r "$INSTDIR"
    RMDir /r "$LOCALAPPDATA\${PRODUCT}"
SectionEnd

Section "-un.Folder"
    ; Removed only when nothing of the user's is left in it.
    RMDir "$INSTDIR"
SectionEnd
