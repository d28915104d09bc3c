/*
 * Defines category wj.player; its debug and info messages start disabled.
 */
#include "PlayerLog.h"

Q_LOGGING_CATEGORY(lcPlayer, "wj.player", QtWarningMsg)
