#include "client_harness.h"
#include <QtTest>
class TstChatService : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TstChatService)
#include "tst_chat_service.moc"
