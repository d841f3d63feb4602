// What the floors above the value model hand down to it at start-up.
#pragma once

// Installs the run's error reporter, the interpreter's calls and roots for the value model and
// the collector, and the asset names that printed references show. Every program that runs game
// code calls it once at its start (the runner, the test and benchmark programs); calling it again
// changes nothing.
void Code_InstallServices();
