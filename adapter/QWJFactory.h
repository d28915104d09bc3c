#ifndef QWJFACTORY_H
#define QWJFACTORY_H
#include "QWJosAdapter.h"

// Makes the adapter object of a handle.
class QWJFactory {
public:
    virtual ~QWJFactory() = default;
    virtual QWJosAdapter* CreateAdaptetLib() = 0;
};

#endif
