// CBPSyncObj: the default wait display keeps its text and shows nothing.
#include "CBPSyncObj.h"

CBPSyncObj::~CBPSyncObj() = default;

void CBPSyncObj::run() {}

void CBPSyncObj::exit() {}

void CBPSyncObj::setText(const QString& text) { m_text = text; }

QString CBPSyncObj::text() const { return m_text; }
