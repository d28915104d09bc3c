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

// ------------------------------------------ device search, network settings

// One device found by a search: the body of its reply, cut at 452 bytes and
// padded with zeros. Its identity is the NUL-terminated text at offset 240.
typedef struct SearchDevRsp {
    unsigned char body[452];
} SearchDevRsp;
// Each device found, then null once at the end; the record is valid only
// during the call.
typedef void (*WJNetSearchDevCallback)(const SearchDevRsp* device, void* user);

typedef struct WJNetSearchDevParam {
    WJNetSearchDevCallback callback;
    void* user;
    signed char kind;  // chooses the search message
} WJNetSearchDevParam;

typedef struct WJNetSearchDevPoint2PointParam {
    WJNetSearchDevCallback callback;
    void* user;
    signed char kind;
    char first[64];  // first IPv4 address of the range, dotted, NUL-terminated
    char last[64];   // last address
} WJNetSearchDevPoint2PointParam;

// The older settings block (116 bytes). Apart from the identity and the new
// address the fields belong to the device and are carried as given.
typedef struct _NewNetMDevInfoReq_ {
    char identity[16];
    char text1[10];
    char text2[14];
    unsigned char address[4];      // new IPv4 address, one byte per part in dotted order
    unsigned char ip_settings[12];
    unsigned char value56[4];
    unsigned char value60[4];
    unsigned char value64[2];
    unsigned char value66[2];
    unsigned char bytes68[3];
    unsigned char unused71;
    unsigned char value72[8];
    unsigned char block80[16];
    unsigned char value96[8];
    unsigned char value104[8];
    unsigned char value112[4];
} _NewNetMDevInfoReq_;

// The extended settings block (744 bytes).
typedef struct _NewNetMDevInfoReqEx_ {
    char identity[16];  // a confirming reply begins with it
    char text1[64];
    char text2[64];
    unsigned char address[4];  // new IPv4 address
    unsigned char ip_settings[12];
    unsigned char value160[4];
    unsigned char value164[4];
    unsigned char block168[16];
    unsigned char value184[8];
    unsigned char value192[8];
    unsigned char value200[4];
    unsigned char unused204[4];
    unsigned char value208[8];
    unsigned char value216[2];
    unsigned char unused218[2];
    unsigned char value220[2];
    unsigned char unused222[2];
    unsigned char bytes224[3];
    unsigned char unicast;  // not 0: sent to the new address instead of broadcast
    unsigned char reserved[516];
} _NewNetMDevInfoReqEx_;

// --------------------------------------------------- one-shot exchanges

// Log texts, exported parameters: data, length, user data.
typedef void (*WJNetDataCallback)(const char* data, unsigned length, void* user);

// A snapshot of a channel written to a file; its first 288 bytes are the
// adapter's snapshot request.
typedef struct WJNetCaptureParam {
    unsigned channel;  // from 0
    unsigned char unused4[4];
    unsigned char unused8[8];
    char path[260];            // NUL-terminated
    unsigned value_words[2];   // a 64-bit value sent with the request, low word first
    int reserved;
} WJNetCaptureParam;

typedef struct WJNetQueryLogParam {
    const void* query;  // 20 bytes: the device's log filter
    WJNetDataCallback callback;
    void* user;
} WJNetQueryLogParam;

typedef struct WJNetExportBackupParam {
    WJNetDataCallback callback;
    void* user;
} WJNetExportBackupParam;

// ---------------------------------------------------------- HTTP client

// The result of an HTTP client: a JSON text (valid during the call).
typedef struct WJNetHttpClientResult {
    const char* json;
    void* user;
    unsigned char reserved[256];
} WJNetHttpClientResult;
typedef void (*WJNetHttpClientCallback)(const WJNetHttpClientResult* result);

typedef struct _WJNetHttpClientInfo_ {
    const char* url;   // required
    const char* body;  // POST only, or null
    unsigned method;   // 1 POST, anything else GET
    WJNetHttpClientCallback callback;  // required
    void* user;
    const char* user_name;  // with the password: HTTP authentication
    const char* password;
    const char* cookie;  // with the token: sent in place of user and password
    const char* token;
    const char* burn_token;  // "x-burn-token" when not empty
    int order_device_id;     // "x_order_device_id" when not 0
} _WJNetHttpClientInfo_;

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
// and the fifteen switches; section "WJNetTls": pin_file, the file where
// the public keys of the devices' TLS peers are pinned at first contact,
// by default $XDG_CONFIG_HOME/WJNet/tls_pins or ~/.config/WJNet/tls_pins;
// a device whose key was replaced on purpose is forgotten by deleting its
// line there), opens the log file when a switch is on and a path is given,
// and starts the io threads. Always 1.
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

// ------------------------------------------ device search, network settings

// Both return at once; the callback runs on a worker thread for every
// device found and then once with null.
void WJNetSearchDev(const WJNetSearchDevParam* param);
void WJNetSearchDevPoint2Point(const WJNetSearchDevPoint2PointParam* param);
// 1 when at least one device confirmed the change; block the caller.
int WJNetSetNewDevInfo(const _NewNetMDevInfoReq_* request);
int WJNetSetNewDevInfoEx(const _NewNetMDevInfoReqEx_* request);

// --------------------------------------------------- one-shot exchanges

// Each blocks its caller on a connection of its own to a logged-in device.
int WJNetCapture(void* connection, const WJNetCaptureParam* param);
int WJNetQueryLog(void* connection, const WJNetQueryLogParam* param);
// The block: a 40-byte head (a word set to the total length, the data
// length L, 32 bytes sent as given) and L bytes. 1, 2 when refused with
// status 50, else 0.
int WJNetRemoteParamImportNew(void* connection, const void* block);
int WJNetExportBackupNew(void* connection, const WJNetExportBackupParam* param);
// An idle device object for a non-null pointer; null otherwise.
void* WJNetStartSendPushParam(const void* param);
void WJNetStopSendPushParam(void** handle);
void* WJNetStartSavePasword(const void* param);
void WJNetStopSavePasword(void** handle);

// ---------------------------------------------------------- HTTP client

// One request; null for a null block, URL or callback. The callback comes
// at most once, on an io thread, never after the stop.
void* WJNetStartHttpClient(const _WJNetHttpClientInfo_* info);
void WJNetStopHttpClient(void** handle);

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
