#pragma once

class ConnectController;

// For scripts/screenshots (VEXLIN_SCREENSHOT_DIR set): once the hubs window
// has logged in to a hub, that hub goes into the recent list the way the
// connect window records a connection, and is selected, so that the connect
// window is pictured in use. Does nothing without the variable; gives up
// quietly when no hub tab logs in within a second or so.
void stageConnectScreenshotScene(ConnectController* connect);
