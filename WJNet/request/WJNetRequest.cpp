// The synchronous request interface: PTZ, commands, control requests,
// remote tests, picture queries and device parameters (binary and JSON),
// each one request over the device's binary connection.
#include "WJNet.h"
#include "request/WJNetRequestCall.h"
#include "HttpAPI/Net/src/io/net_log.h"

using namespace WJNetNS;
using wj::request::query;
using wj::request::result;

namespace {

constexpr unsigned kPtz = 101;
constexpr unsigned kPicture = 111;
constexpr unsigned kQueryParam = 211;
constexpr unsigned kSetParam = 216;
constexpr unsigned kChunkedTest = 723;

// Test 723 goes as a parameter request carrying the test as sub command.
unsigned remote_test(void* connection, const WJNetRemoteTestParam* param)
{
    // A null param gives 0 and sends no request.
    if (!param)
        return 0;
    // Any type other than 723 goes as its own main request; for example, type 500 is sent as 500,
    // while 723 is sent as 211.
    const unsigned main = param->type == kChunkedTest ? kQueryParam : param->type;
    return query(connection, param, main, task_remote_test);
}

void log_query(const WJNetQueryParamParam* param)
{
    // The line is logged only when param is not null and the gEnableLoginStatus switch is on.
    if (param && net_log_switch(gEnableLoginStatus))
        net_log_write("type=%u size=%u listsize=%u\n", param->type, param->size, param->list_element_size);
}

}  // namespace

extern "C" {

int WJNetPTZControl(void* connection, int channel, PTZControlReq* request)
{
    // The request record may be null: the command goes without a body.
    if (!connection)
        return 0;
    // The channel is cast to unsigned, so -1 becomes 0xFFFFFFFF.
    return result(static_cast<DevConnection*>(connection)->_QuerySet(request, kPtz, task_ptz,
                                                                     static_cast<unsigned>(channel)));
}

int WJNetSimpleCmd(void* connection, const WJNetSimpleCmdParam* param)
{
    // This returns 1 for any non-zero value from query, without passing it through result. A null
    // param sends request 0.
    return query(connection, param, param ? param->request : 0, task_simple_cmd) != 0 ? 1 : 0;
}

int WJNetReqControl(void* connection, const WJNetReqControlParam* param)
{
    return result(query(connection, param, param ? param->request : 0, task_req_control));
}

int WJNetRemoteTest(void* connection, const WJNetRemoteTestParam* param)
{
    // WJNetRemoteTestEx returns query's value unchanged. WJNetRemoteTestStopEx takes that value
    // back together with the same param.
    return remote_test(connection, param) != 0 ? 1 : 0;
}

unsigned WJNetRemoteTestEx(void* connection, const WJNetRemoteTestParam* param)
{
    return remote_test(connection, param);
}

void WJNetRemoteTestStopEx(void* connection, const WJNetRemoteTestParam* param, unsigned request)
{
    wj::request::stop(connection, request, param);
}

unsigned WJNetQueryOrDelPicture(void* connection, const WJNetQueryOrDelPictureParam* param)
{
    return query(connection, param, kPicture, task_picture);
}

void WJNetQueryOrDelPictureStop(void* connection, unsigned request) { wj::request::stop(connection, request); }

int WJNetQueryParam(void* connection, const WJNetQueryParamParam* param)
{
    // The connection is checked before logging, so nothing is logged for a null connection. The Ex
    // forms neither check it nor log.
    if (!connection)
        return 0;
    log_query(param);
    return result(query(connection, param, kQueryParam, task_query_param));
}

int WJNetQueryDefaultParam(void* connection, const WJNetQueryParamParam* param, unsigned request)
{
    if (!connection)
        return 0;
    log_query(param);
    // The caller chooses the request number here instead of kQueryParam.
    return result(query(connection, param, request, task_query_param));
}

int WJNetQueryParamEx(void* connection, const WJNetQueryParamParamEx* param)
{
    return result(query(connection, param, kQueryParam, task_query_param_ex));
}

int WJNetQueryDefaultParamEx(void* connection, const WJNetQueryParamParamEx* param, unsigned request)
{
    return result(query(connection, param, request, task_query_param_ex));
}

int WJNetQueryTemporaryParam(void* connection, const WJNetQueryTemporaryParamParam* param)
{
    // Both pointers are checked because param's fields are read for the log and for the request
    // number.
    if (!connection || !param)
        return 0;
    if (net_log_switch(gEnableLoginStatus))
        net_log_write("Maintype=%u Subtype=%u size=%u listsize=%u\n", param->main_type, param->sub_type,
                      param->reply_size, param->list_size);
    // main_type is used as the request number, while sub_type and the sizes are only logged here.
    return result(query(connection, param, param->main_type, task_query_temporary));
}

int WJNetSetParam(void* connection, const WJNetSetParamParam* param)
{
    // WJNetSetParam always sends kSetParam, while WJNetSetParamEx takes its request number from
    // param.
    return result(query(connection, param, kSetParam, task_set_param));
}

int WJNetSetParamEx(void* connection, const WJNetSetParamParamEx* param)
{
    return result(query(connection, param, param ? param->request : 0, task_set_param_ex));
}

int WJNetQueryParamJson(void* connection, const WJNetParamJsonParam* param)
{
    return result(query(connection, param, param ? param->request : 0, task_query_json));
}

int WJNetSetParamJson(void* connection, const WJNetParamJsonParam* param)
{
    return result(query(connection, param, param ? param->request : 0, task_set_json));
}

unsigned WJNetAsyncStartQueryParamJson(void* connection, const WJNetAsyncParamJsonParam* param)
{
    // The asynchronous JSON forms return query's value, which the matching stop export takes as
    // request.
    return query(connection, param, param ? param->request : 0, task_async_query_json);
}

void WJNetAsyncStopQueryParamJson(void* connection, unsigned request) { wj::request::stop(connection, request); }

unsigned WJNetAsyncStartSetParamJson(void* connection, const WJNetAsyncParamJsonParam* param)
{
    return query(connection, param, param ? param->request : 0, task_async_set_json);
}

void WJNetAsyncStopSetParamJson(void* connection, unsigned request) { wj::request::stop(connection, request); }

}  // extern "C"
