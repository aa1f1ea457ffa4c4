@echo off
rem Runs the ZANTROVE demonstration in the workspace that w= names.
cls
echo Loading the demonstration workspace...
run w=demo p=intro
run w=demo p=tour /q
if errorlevel 1 goto done
run w=demo p=reports
:done
cls
echo Thank you for viewing the ZANTROVE demonstration!
