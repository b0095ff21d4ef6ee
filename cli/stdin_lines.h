#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QString>

class QSocketNotifier;

// The lines of standard input, read as they arrive without blocking the event loop (a pipe, a
// terminal or a file). Lines are UTF-8; a trailing carriage return is dropped.
class StdinLines : public QObject
{
    Q_OBJECT

public:
    explicit StdinLines(QObject *parent = nullptr);

    bool hasLine() const { return !m_lines.isEmpty(); }
    QString takeLine() { return m_lines.dequeue(); }
    // The input has ended (and every complete line was queued; a last line without a line feed
    // counts as a line).
    bool atEnd() const { return m_atEnd; }

signals:
    // New lines are queued, or the input has ended.
    void available();

private:
    void readSome();
    void finish();

    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_partial;
    QQueue<QString> m_lines;
    bool m_atEnd = false;
};
