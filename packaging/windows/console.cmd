@echo off
rem A console for zek640-log.exe, opened by the Start-menu shortcut: the program is on the PATH and the
rem console is in the user's own folder, where a log may be written (Program Files may not be).
set "PATH=%~dp0;%PATH%"
cd /d "%USERPROFILE%"
zek640-log.exe --help
echo.
echo Type zek640-log.exe with the options above, e.g. zek640-log.exe --port 3 --log log.txt
