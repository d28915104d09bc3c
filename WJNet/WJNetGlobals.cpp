// The globals of the library's interface.
#include <cstddef>
#include <string>

#include "WJNet.h"
#include "WJNetLifecycle.h"

extern "C" {

// Null while no log file is open.
FILE* gWJNetLogFile = nullptr;

// Each switch is 0 for off and anything else for on; the table below lists them by their exported
// names.
unsigned char gEnableNetErr = 0;
unsigned char gEnableBroadcastStatus = 0;
unsigned char gEnableConnStatus = 0;
unsigned char gEnableLoginStatus = 0;
unsigned char gEnableMsgStatus = 0;
unsigned char gEnablePreviewStatus = 0;
unsigned char gEnableFrameData = 0;
unsigned char gEnableRecordPlayStatus = 0;
unsigned char gEnableDualtalkStatus = 0;
unsigned char gEnableDownloadRecordStatus = 0;
unsigned char gEnableRemoteUpgradeStatus = 0;
unsigned char gEnableRemoteParamImportStatus = 0;
unsigned char gEnableP2PStatus = 0;
unsigned char gEnableHttpStatus = 0;
unsigned char gEnableHttpStreamHeartBeatStatus = 0;

char gTivanP2PPath[260] = {0};
WJNetP2PServerInfo gP2PServerInfo = {};
std::string g_wj_p2p_callback_msg;
int s_wjnet_global_index = 0;

// The directory field and the byte of WJNetEnableTutkManyConnection are one
// block, so that the byte lies directly behind the field; their exported
// names are symbols inside the block (below).
struct wj_net_directory_block {
    char directory[260];
    unsigned char tutk_many_connection;
};
// "used" keeps the block emitted though no C++ code names it, and "hidden" keeps its own name out
// of the exports; the two public names come from the assembly below.
__attribute__((used, visibility("hidden"))) wj_net_directory_block g_wjnet_directory_block = {};

}  // extern "C"

// This offset and the "+ 260" of the assembly must change together, or gEnableTutkManyConnection
// would name the wrong byte.
static_assert(offsetof(wj_net_directory_block, tutk_many_connection) == 260, "the byte follows the field");

// Defines g_wjnet_log_file_directory as a 260-byte object at the block's start and
// gEnableTutkManyConnection as its one byte at offset 260.
__asm__(
    ".globl g_wjnet_log_file_directory\n"
    ".type g_wjnet_log_file_directory, %object\n"
    ".size g_wjnet_log_file_directory, 260\n"
    ".set g_wjnet_log_file_directory, g_wjnet_directory_block\n"
    ".globl gEnableTutkManyConnection\n"
    ".type gEnableTutkManyConnection, %object\n"
    ".size gEnableTutkManyConnection, 1\n"
    ".set gEnableTutkManyConnection, g_wjnet_directory_block + 260\n");

// WJNetInitLog maps its switch bytes onto this table by index, and read_config looks up each name
// in the ini file, so the order and names are part of both.
const wj_net_switch g_wjnet_switches[kWJNetSwitchCount] = {
    {"gEnableNetErr", &gEnableNetErr},
    {"gEnableBroadcastStatus", &gEnableBroadcastStatus},
    {"gEnableConnStatus", &gEnableConnStatus},
    {"gEnableLoginStatus", &gEnableLoginStatus},
    {"gEnableMsgStatus", &gEnableMsgStatus},
    {"gEnablePreviewStatus", &gEnablePreviewStatus},
    {"gEnableFrameData", &gEnableFrameData},
    {"gEnableRecordPlayStatus", &gEnableRecordPlayStatus},
    {"gEnableDualtalkStatus", &gEnableDualtalkStatus},
    {"gEnableDownloadRecordStatus", &gEnableDownloadRecordStatus},
    {"gEnableRemoteUpgradeStatus", &gEnableRemoteUpgradeStatus},
    {"gEnableRemoteParamImportStatus", &gEnableRemoteParamImportStatus},
    {"gEnableP2PStatus", &gEnableP2PStatus},
    {"gEnableHttpStatus", &gEnableHttpStatus},
    {"gEnableHttpStreamHeartBeatStatus", &gEnableHttpStreamHeartBeatStatus},
};
