#pragma once
// Library-wide settings every play instance reads when it is made.

// Application type given to WJPlayInitPlayLib: it chooses the render of
// every view (0 the view that draws on the UI loop).
extern int g_AppType;
