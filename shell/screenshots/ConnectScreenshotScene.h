#pragma once

class ConnectController;

// For vexlin-screenshots: once the hubs window has logged in to a hub, that
// hub goes into the recent list the way the connect window records a
// connection, and is selected, so that the connect window is pictured in
// use. Gives up quietly when no hub tab logs in within a second or so.
void stageConnectScreenshotScene(ConnectController* connect);
