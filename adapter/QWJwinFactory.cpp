#include "QWJwinFactory.h"

#include <cstdlib>

#include "QWJWin.h"

QWJwinFactory::~QWJwinFactory()
{
    // The record is freed as it is: whoever played through it stopped first.
    std::free(m_record);
    m_record = nullptr;
    delete m_adapter;
    m_adapter = nullptr;
}

QWJosAdapter* QWJwinFactory::CreateAdaptetLib() { return new QWJWin(); }
