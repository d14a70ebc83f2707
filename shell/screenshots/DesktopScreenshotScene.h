#pragma once

class WindowController;

// The desktop pieces that live outside the windows: a notification, shown
// through the tray and pictured by a stand-in window ("notificationStandIn"),
// since a desktop's own bubble cannot be grabbed. The tray menu and the rate
// graph are pictured by the grabber.
void stageDesktopScreenshotScene(WindowController* controller);
