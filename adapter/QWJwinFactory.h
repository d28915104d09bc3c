#ifndef QWJWINFACTORY_H
#define QWJWINFACTORY_H
#include "QWJFactory.h"

// The handle that start functions return: its adapter object, the record of
// a local play, and the network library's connection handle.
class QWJwinFactory : public QWJFactory {
public:
    QWJwinFactory() = default;
    ~QWJwinFactory() override;
    QWJwinFactory(const QWJwinFactory&) = delete;
    QWJwinFactory& operator=(const QWJwinFactory&) = delete;

    QWJosAdapter* CreateAdaptetLib() override;

    QWJosAdapter* m_adapter = nullptr;  // owned
    _WJ_PREVIEW_* m_record = nullptr;   // owned
    void* m_net_handle = nullptr;
};

#endif
