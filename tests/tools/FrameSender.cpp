// A stand-in sender for the channel tests: connects to a local socket, writes the bytes
// given in hexadecimal (one argument per write, stopping when the other end has closed) and
// waits until the other end closes the connection or a second has passed. Exit code 0 when
// it connected, else 1.
#include <QCoreApplication>
#include <QLocalSocket>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) return 1;
    QLocalSocket socket;
    socket.connectToServer(arguments[1]);
    if (!socket.waitForConnected(5000)) return 1;
    for (const QString& hex : arguments.mid(2)) {
        if (socket.write(QByteArray::fromHex(hex.toLatin1())) < 0 || !socket.waitForBytesWritten(5000)) break;
    }
    socket.waitForDisconnected(1000);
    return 0;
}
