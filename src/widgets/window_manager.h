#pragma once

#include <QList>
#include <QObject>
#include <QSize>

class QWindow;

// Receives the window's close requests (while close protection is on, the window stays).
class WindowListener
{
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() = 0;
};

// Control of the main window: the start-up preparation, close protection, showing and hiding.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    static constexpr QSize kSize{1200, 800};

    explicit WindowManager(QWindow &window, QObject *parent = nullptr);
    ~WindowManager() override;

    // Leaves full screen, un-maximises and restores a minimised window; applies the size, the
    // centring and the normal title bar; then shows the window (unless it is to start hidden in
    // the tray), focuses it and turns on close protection, in this order.
    void prepare(bool visible = true);

    bool isPreventClose() const { return m_preventClose; }
    void setPreventClose(bool on) { m_preventClose = on; }
    // Shows the window, restoring it first when it is minimised, and brings it forward.
    void show();
    void hide();
    QWindow &window() const { return m_window; }

    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);
    bool hasListener(WindowListener *listener) const { return m_listeners.contains(listener); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow &m_window;
    QList<WindowListener *> m_listeners;
    bool m_preventClose = false;
};
