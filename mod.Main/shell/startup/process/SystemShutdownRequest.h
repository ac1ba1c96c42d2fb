// How the shell answers the hub's request to restart or power off the machine (installed as
// the hub's exit hook by main): the request is recorded in the product log and the program
// ends its event loop. The machine is never restarted or powered off from here.
#pragma once

// Records the request (the flags and reason the hub passes) and asks the application's event
// loop to end; true when the request was taken (an application exists).
bool RequestSystemShutdown(unsigned flags, unsigned reason);
// Installs RequestSystemShutdown as the hub's exit hook.
void InstallSystemShutdownHook();
