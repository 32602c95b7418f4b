; The installer of zek640-log.exe for 64-bit Windows: Program Files\ZEK640 Logger, a Start-menu
; shortcut to a console that runs it, an uninstaller, and an entry in Add/Remove programs.
; scripts/windows makes it: makensis -DVERSION=1.2 -DSTAGE=folder -DOUTFILE=setup.exe zek640-log.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "ZEK640 Logger"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
    SetRegView 64
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${STAGE}/zek640-log.exe"
    File "${STAGE}/console.cmd"
    File "${STAGE}/README.txt"
    File "${STAGE}/README-Windows.txt"
    File "${STAGE}/LICENSE.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${MENU_FOLDER}\${PRODUCT} console.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\console.cmd"' \
        "$INSTDIR\zek640-log.exe"
    CreateShortcut "${MENU_FOLDER}\Read me.lnk" "$INSTDIR\README-Windows.txt"
    CreateShortcut "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the ZEK640 Logger authors"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zek640-log.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only the installer's own files are removed, one by one: a folder chosen by the user may hold logs.
Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    Delete "${MENU_FOLDER}\${PRODUCT} console.lnk"
    Delete "${MENU_FOLDER}\Read me.lnk"
    Delete "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk"
    RMDir "${MENU_FOLDER}"
    Delete "$INSTDIR\zek640-log.exe"
    Delete "$INSTDIR\console.cmd"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\README-Windows.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
