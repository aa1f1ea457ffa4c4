@echo off
rem Starts the first ZANTROVE demonstration.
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