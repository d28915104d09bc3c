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

// ------------------------------------------------------- request records
// The records of the requests that go over a device's binary connection,
// with the callbacks through which their answers come back. Pointers in a
// record stay valid until the request has ended; a callback runs on the
// connection's io thread. Multi-byte fields are little-endian on the wire;
// the records themselves are in host order.

// A date and time as the devices count it.
typedef struct DateTime {
    unsigned short year;
    unsigned char month;
    unsigned char day;
    unsigned char hour;
    unsigned char minute;
    unsigned char second;
    unsigned char reserved;
} DateTime;

// One day with recordings.
typedef struct RecordDayOutlineRsp {
    unsigned int struct_size;  // 12
    unsigned short year;
    unsigned char month;
    unsigned char day;  // from 1
    unsigned char reserved[3];
    unsigned char record_type;
} RecordDayOutlineRsp;

// One recording.
typedef struct RecordDetailRsp {
    unsigned int struct_size;  // 28
    DateTime begin;
    DateTime end;
    unsigned int record_type;
    unsigned int size;
} RecordDetailRsp;

// One recording with its ids.
typedef struct NewRecordDetailRsp {
    unsigned int struct_size;  // 48
    DateTime begin;
    DateTime end;
    unsigned int record_type;
    unsigned int size;
    unsigned int record_id;
    unsigned int disk_event_id;
    unsigned char reserved[12];
} NewRecordDetailRsp;

// One record (a RecordDetailRsp, NewRecordDetailRsp or RecordDayOutlineRsp,
// by the request), then null to end the answer.
typedef void (*WJNetRecordDetailCallback)(const RecordDetailRsp* record, void* user);
typedef void (*WJNetRecordDayOutlineCallback)(const RecordDayOutlineRsp* record, void* user);
typedef void (*WJNetRecordCallback)(const void* record, void* user);
// All records of an answer at once as the device sent them, or (null, 0).
typedef void (*WJNetRecordArrayCallback)(const void* records, unsigned count, void* user);
// The device refused for lack of rights: a 256-byte block whose first byte is 1.
typedef void (*WJNetNoPermissionCallback)(const void* block, void* user);
// A parameter block, sized to the request's parameter size.
typedef void (*WJNetParamCallback)(const void* block, void* user, unsigned size);
// One list element, sized to the request's list element size.
typedef void (*WJNetListParamCallback)(const void* element, void* user);
// A JSON answer text (NUL-terminated) and its length.
typedef void (*WJNetJsonCallback)(const char* text, unsigned length, void* user);
// A copy of a temporary-parameter answer.
typedef void (*WJNetTemporaryParamCallback)(const void* block, void* user);
// Asynchronous answers use session_alarm_callback: (code, data, length, user).

// PTZ (task 1): sent whole as the body; an answer with sub command 52
// writes up to 32 bytes back from the second word on.
typedef struct PTZControlReq {
    unsigned int struct_size;
    unsigned char data[40];
} PTZControlReq;

// A command that is only sent (task 2). data begins with its own u32 length.
typedef struct WJNetSimpleCmdParam {
    unsigned int request;
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* data;
    unsigned int length;  // not read
} WJNetSimpleCmdParam;

// A request whose answer is copied into a buffer (task 3).
typedef struct WJNetReqControlParam {
    unsigned int request;
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* data;
    unsigned int length;
    void* reply;
    unsigned int reply_size;
    unsigned int timeout_ms;  // 0: the standard request time-out
} WJNetReqControlParam;

// A remote test (task 4). Test 723 goes as request 211 with sub command 723
// and a body of the data's own u32 length and the data; any other test as
// request type with the data as it is. Answers: (type, data, length, user).
// As a stop request: the type and the length of the stop message.
typedef struct WJNetRemoteTestParam {
    unsigned short type;
    unsigned short reserved;
    const void* data;
    unsigned int length;
    void* user;
    session_alarm_callback callback;
    unsigned int extra;
} WJNetRemoteTestParam;

// Query (sub command 104) or delete (105) pictures (task 5).
typedef struct WJNetQueryOrDelPictureParam {
    unsigned short sub_cmd;
    unsigned short reserved;
    unsigned char query[136];
    WJNetRecordDetailCallback list_callback;  // 104: each record, then null
    session_alarm_callback result_callback;   // 105: (status, body, length, user)
    void* user;
} WJNetQueryOrDelPictureParam;

// Parameter query (task 6). request begins with its own u32 size; 524 as
// type keeps the size words of the answer as the device sent them.
typedef struct WJNetQueryParamParam {
    unsigned int type;
    const void* request;
    unsigned int size;
    WJNetParamCallback callback;
    unsigned int list_element_size;
    WJNetListParamCallback list_callback;
    void* user;
    unsigned int timeout_ms;
} WJNetQueryParamParam;

// Parameter query into buffers (task 7): the block into buffer, the list
// elements into consecutive slots of list until list_capacity are filled.
typedef struct WJNetQueryParamParamEx {
    unsigned int type;
    const void* request;
    void* buffer;
    unsigned int size;
    void* list;
    unsigned int list_element_size;
    unsigned int list_capacity;
    unsigned int timeout_ms;
} WJNetQueryParamParamEx;

// Temporary parameters (task 8). raw set: the answer body (cut to
// reply_size when that is not 0) goes to reply or to callback; clear: it is
// decoded as a block and a list of records.
typedef struct WJNetQueryTemporaryParamParam {
    unsigned int main_type;
    unsigned int sub_type;
    const void* data;
    void* reply;
    unsigned int length;
    unsigned int reply_size;
    WJNetTemporaryParamCallback callback;
    unsigned int list_size;
    unsigned char raw;
    unsigned char reserved[3];
    WJNetTemporaryParamCallback list_callback;
    void* user;
} WJNetQueryTemporaryParamParam;

// Set parameters (task 14): block begins with its own u32 size; list points
// at count elements, each beginning with its own u32 size.
typedef struct WJNetSetParamParam {
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* block;
    const void* list;
    unsigned int count;
    unsigned int timeout_ms;
} WJNetSetParamParam;

// Set parameters (task 15): list_form set builds the body from data (a
// block) and the list as WJNetSetParamParam does; clear sends data as it is.
typedef struct WJNetSetParamParamEx {
    unsigned int request;
    unsigned short sub_cmd;
    unsigned short reserved;
    const void* data;
    unsigned int length;
    const void* list;
    unsigned int count;
    unsigned char list_form;
} WJNetSetParamParamEx;

// JSON requests (tasks 16 and 17).
typedef struct WJNetParamJsonParam {
    unsigned int request;
    const char* data;
    unsigned int length;
    WJNetJsonCallback callback;
    void* user;
    unsigned char keep;
    unsigned char reserved[255];
} WJNetParamJsonParam;

// Asynchronous JSON requests (tasks 18 and 19): answers (request, text,
// length, user). With request 429 keep set ends the request at its first
// answer; clear keeps it open until it is stopped.
typedef struct WJNetAsyncParamJsonParam {
    unsigned int request;
    const char* data;
    unsigned int length;
    session_alarm_callback callback;
    void* user;
    unsigned char keep;
    unsigned char reserved[255];
} WJNetAsyncParamJsonParam;

// Record search (tasks 9 and 12): kind 101 recordings, 102 day outline.
typedef struct WJNetQueryRecordParam {
    unsigned short kind;
    unsigned short reserved;
    unsigned char query[136];
    WJNetRecordDetailCallback detail_callback;
    WJNetRecordDayOutlineCallback outline_callback;
    void* user;
} WJNetQueryRecordParam;

// Record search (tasks 10, 11 and 13): stream_type replaces query byte 56,
// option the query word at 60.
typedef struct WJNetQueryRecordParamEx {
    unsigned short kind;
    unsigned short reserved;
    unsigned char query[136];
    WJNetRecordDetailCallback detail_callback;
    WJNetRecordDayOutlineCallback outline_callback;
    void* user;
    unsigned char stream_type;
    WJNetNoPermissionCallback no_permission;
    unsigned int option;
} WJNetQueryRecordParamEx;

// Days with recordings of a month (tasks 20 and 22).
typedef struct WJNetQueryRecordFileByMonthParam {
    unsigned int channels[8];  // bit j of word i: channel 32i+j
    unsigned int record_type;
    unsigned char stream_type;
    unsigned char reserved1[6];
    unsigned char smart_search;
    unsigned int smart_region[18];
    DateTime begin;
    DateTime end;
    WJNetRecordDayOutlineCallback day_callback;
    void* user;
    WJNetRecordArrayCallback array_callback;  // used when day_callback is null
    WJNetNoPermissionCallback no_permission;
    unsigned int option;
    unsigned char reserved2[236];
} WJNetQueryRecordFileByMonthParam;

// Recordings of a period (tasks 21 and 23). answer_kind: 1 RecordDetailRsp
// and 2 NewRecordDetailRsp one by one (record_callback), 3 and 4 the same
// as arrays (array_callback).
typedef struct WJNetQueryRecordFileByDayParam {
    unsigned int channel;
    unsigned int record_type;
    unsigned char stream_type;
    unsigned char reserved1[6];
    unsigned char smart_search;
    unsigned int smart_region[18];
    DateTime begin;
    DateTime end;
    unsigned int answer_kind;
    union {
        WJNetRecordCallback record_callback;
        WJNetRecordArrayCallback array_callback;
    } callback;
    void* user;
    WJNetNoPermissionCallback no_permission;
    unsigned int option;
    unsigned short day_kind;  // not 0: sub command 106 in place of 101
    unsigned char reserved2[242];
} WJNetQueryRecordFileByDayParam;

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
// line there; the same file remembers, as "srp:addr:<address or ID>:<port>"
// lines, the devices that completed an SRP login, which are never again
// logged in without it: deleting such a line lets the device at that
// address log in without SRP again), opens the log file when a switch is on and a path is given,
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
