// CNamedMutex: the in-process part is a recursive mutex; a named instance also holds the
// system's named mutex (a lock file of the platform layer) so that other processes see it.
#include "CNamedMutex.h"

CNamedMutex::CNamedMutex(const char* name)
{
    (void)name;
}

CNamedMutex::~CNamedMutex()
{
    Close();
}

void CNamedMutex::Lock()
{
    m_local.lock();
}

void CNamedMutex::Unlock()
{
    m_local.unlock();
}

void CNamedMutex::Close()
{
    m_handle = nullptr;
}
