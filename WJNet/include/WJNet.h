#ifndef WJNET_H
#define WJNET_H
// The network library: logins to recorders and cameras and the services
// behind them. This header holds its start and release, its log set-up and
// the globals that are part of its interface.
//
// Results are 1 for success and 0 for failure unless said otherwise; a null
// handle or parameter block makes a function fail at once.
#include <stdio.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// ---------------------------------------------------------------- structures

// The argument of WJNetInitLog.
typedef struct WJNetLogParam {
    char log_path[256];          // NUL-terminated
    unsigned char switches[15];  // 0 off, anything else on; in the order of the switch globals below
    const char* directory;       // NUL-terminated, or null
} WJNetLogParam;

// The P2P server record of WJNetInitP2PServerInfo; the library reads only the
// type and the message text.
typedef struct WJNetP2PServerInfo {
    unsigned char reserved1[264];
    unsigned char p2p_type;
    unsigned char reserved2[7];
    const char* msg;  // NUL-terminated, or null
    unsigned char reserved3[248];
} WJNetP2PServerInfo;

// ----------------------------------------------------------------- callbacks

// Alarm reports of a device: message type, data (a text for the event-check
// types 65502 to 65504), its length, the connection's user data.
typedef void (*session_alarm_callback)(unsigned short type, const char* data, unsigned length, void* user);
// The session status codes of a connection.
typedef void (*session_status_callback)(unsigned code, void* user);
// A completed HTTP-API login: 151 (HTTP) or 152 (HTTPS), the device
// information text, the channel information text.
typedef void (*session_http_login_callback)(unsigned code, const char* device_info, const char* channel_info,
                                            void* user);
// A session status code with its data (or null); when set it is called in
// place of the status callback.
typedef void (*session_data_callback)(unsigned code, const void* data, void* user);

// The record of the information callback: 288 bytes, zero but for the
// status code and the user data.
typedef struct session_info_record {
    unsigned code;
    unsigned char reserved1[12];
    void* user;
    unsigned char reserved2[288 - 16 - sizeof(void*)];
} session_info_record;
typedef void (*session_info_callback)(const session_info_record* record);

// ------------------------------------------------------------------- globals

// The open log file, or null.
extern FILE* gWJNetLogFile;

// Log switches, 0 or 1, all 0 until WJNetInit or WJNetInitLog sets them.
extern unsigned char gEnableNetErr;
extern unsigned char gEnableBroadcastStatus;
extern unsigned char gEnableConnStatus;
extern unsigned char gEnableLoginStatus;
extern unsigned char gEnableMsgStatus;
extern unsigned char gEnablePreviewStatus;
extern unsigned char gEnableFrameData;
extern unsigned char gEnableRecordPlayStatus;
extern unsigned char gEnableDualtalkStatus;
extern unsigned char gEnableDownloadRecordStatus;
extern unsigned char gEnableRemoteUpgradeStatus;
extern unsigned char gEnableRemoteParamImportStatus;
extern unsigned char gEnableP2PStatus;
extern unsigned char gEnableHttpStatus;
extern unsigned char gEnableHttpStreamHeartBeatStatus;

// The path text of WJNetInitTV2PPath (NUL-terminated).
extern char gTivanP2PPath[260];
// The directory of the log file with a separator behind it (NUL-terminated).
extern char g_wjnet_log_file_directory[260];
// The byte of WJNetEnableTutkManyConnection; it lies directly behind the
// directory field.
extern unsigned char gEnableTutkManyConnection;
// The last record of WJNetInitP2PServerInfo, its message pointer cleared.
extern WJNetP2PServerInfo gP2PServerInfo;
// Numbering of thumbnail files.
extern int s_wjnet_global_index;

#ifdef __cplusplus
// The message text of the last record of WJNetInitP2PServerInfo.
extern std::string g_wj_p2p_callback_msg;
#endif

// ----------------------------------------------------------------- lifecycle

// Reads "WJNet.ini" beside the executable (section "WJNetLogConig": log_path
// and the fifteen switches), opens the log file when a switch is on and a
// path is given, and starts the io threads. Always 1.
int WJNetInit(void);
// Closes the log file and stops the io threads. Every connection and client
// is stopped before.
void WJNetRelease(void);
// Sets the switches and opens the log file; nothing while a log file is open.
void WJNetInitLog(const WJNetLogParam* param);
// The calling thread's errno when one of the bits 0xE1010000 is set in it,
// otherwise 0.
unsigned WJNetGetLastError(void);
// Does nothing.
void WJNetSetEncription(int enable);
// Keeps the text (at most 259 bytes of it) in gTivanP2PPath.
void WJNetInitTV2PPath(const char* path);
// Keeps a copy of the record in gP2PServerInfo and of its message text in
// g_wj_p2p_callback_msg.
void WJNetInitP2PServerInfo(const WJNetP2PServerInfo* info);
// Keeps the low byte of the argument in gEnableTutkManyConnection; 0.
int WJNetEnableTutkManyConnection(int enable);

// ------------------------------------------------ kept, doing nothing at all

int WJNetSetDevInfo(void* connection, const void* param);  // 0
void WJNetHttpReqDev(const void* request);
void* WJNetHttpReqDevStart(const void* request);  // null
void WJNetHttpReqDevStop(void** handle);
// Alarm reports arrive through the connection's alarm callback.
void WJNetAlarmSubscribe(void* connection, const void* param);
int WJNetExportBackup(void* connection, const void* param);       // 0
int WJNetRemoteParamImport(void* connection, const void* param);  // 0
void WJNetP2PEnterBackgroundDestroy(void);
int WJNetCheckP2POnlineStatus(const void* param);                 // -1
int WJNetRegisterP2PProcessCallback(void* callback, void* user);  // -1
int WJNetInitP2P(const void* param);                              // -1

#ifdef __cplusplus
}
#endif

#endif
