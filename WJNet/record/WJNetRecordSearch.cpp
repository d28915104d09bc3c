// The record search exports: the searches over the binary connection (one
// more kind of synchronous or asynchronous request) and the V1 searches of
// any login.
#include "WJNet.h"
#include "request/WJNetRequestCall.h"
#include "record/WJRecordSearchV1Handle.h"

using namespace WJNetNS;
using wj::request::query;
using wj::request::result;

namespace {

constexpr unsigned kRecords = 111;
constexpr unsigned kNewRecords = 112;

// Answer kinds 1 and 3 ask for RecordDetailRsp, 2 and 4 NewRecordDetailRsp;
// 0 for any other kind.
unsigned day_request(const WJNetQueryRecordFileByDayParam* param, unsigned last_kind)
{
    // A null block, or an answer kind outside 1 to last_kind, gives 0, and the caller returns
    // without sending anything. The synchronous day search passes 2 and the asynchronous one
    // passes 4, so kinds 3 and 4 reach only the asynchronous search. Odd kinds map to kRecords and
    // even kinds to kNewRecords; for example, kind 3 gives 111.
    if (!param || param->answer_kind < 1 || param->answer_kind > last_kind)
        return 0;
    return param->answer_kind % 2 == 1 ? kRecords : kNewRecords;
}

}  // namespace

extern "C" {

int WJNetQueryRecord(void* connection, const WJNetQueryRecordParam* param)
{
    // Each synchronous form wraps query in result. The asynchronous forms return query's value
    // unchanged, and that value is what the matching stop export takes as request.
    return result(query(connection, param, kRecords, task_query_record));
}

unsigned WJNetAsyncQueryRecord(void* connection, const WJNetQueryRecordParam* param)
{
    return query(connection, param, kRecords, task_async_query_record);
}

int WJNetQueryRecordEx(void* connection, const WJNetQueryRecordParamEx* param)
{
    return result(query(connection, param, kRecords, task_query_record_ex));
}

unsigned WJNetAsyncQueryRecordEx(void* connection, const WJNetQueryRecordParamEx* param)
{
    return query(connection, param, kRecords, task_async_query_record_ex);
}

int WJNetNewQueryRecordEx(void* connection, const WJNetQueryRecordParamEx* param)
{
    // This takes the same block type as WJNetQueryRecordEx but sends the kNewRecords request.
    return result(query(connection, param, kNewRecords, task_new_query_record));
}

void WJNetAsyncQueryRecordStop(void* connection, unsigned request) { wj::request::stop(connection, request); }

int WJNetSyncQueryRecordFileByMonth(void* connection, const WJNetQueryRecordFileByMonthParam* param)
{
    // The month searches always send kRecords and apply no answer-kind check.
    return result(query(connection, param, kRecords, task_file_by_month));
}

int WJNetSyncQueryRecordFileByDay(void* connection, const WJNetQueryRecordFileByDayParam* param)
{
    const unsigned request = day_request(param, 2);
    // When day_request rejects the block, this returns 0 without calling query.
    return request ? result(query(connection, param, request, task_file_by_day)) : 0;
}

unsigned WJNetAsyncQueryRecordFileByMonth(void* connection, const WJNetQueryRecordFileByMonthParam* param)
{
    return query(connection, param, kRecords, task_async_file_by_month);
}

unsigned WJNetAsyncQueryRecordFileByDay(void* connection, const WJNetQueryRecordFileByDayParam* param)
{
    const unsigned request = day_request(param, 4);
    return request ? query(connection, param, request, task_async_file_by_day) : 0;
}

void WJNetAsyncQueryRecordFileStop(void* connection, unsigned request) { wj::request::stop(connection, request); }

void* WJNetAsyncQueryRecordFileByMonthV1(void* connection, const WJNetQueryRecordFileByMonthParam* param)
{
    // The V1 exports return null for a null connection or block before reaching the DevConnection.
    if (!connection || !param)
        return nullptr;
    return static_cast<DevConnection*>(connection)->ASyncQueryRecordFileByMonthV1(param);
}

void* WJNetAsyncQueryRecordFileByDayV1(void* connection, const WJNetQueryRecordFileByDayParam* param)
{
    if (!connection || !param)
        return nullptr;
    return static_cast<DevConnection*>(connection)->ASyncQueryRecordFileByDayV1(param);
}

void WJNetAsyncQueryRecordFileStopV1(void* connection, void* search)
{
    // Only the connection is checked here; search is passed on as given.
    if (connection)
        static_cast<DevConnection*>(connection)->AsyncQueryRecordFileStopV1(search);
}

}  // extern "C"
