#include "bridge/ffi_call_manager.h"
#include "bridge/ffi_caller.h"
#include "bridge/helpers/package_info_helper.h"
#include "foundation/app_logger.h"
#include "foundation/platform/known_folders.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

namespace {

QCoro::Task<> startCore() {
  auto [bridgeError, coreError] = co_await pelu::FFICallManager::instance().init();
  if (!bridgeError.isOk() || !coreError.isOk()) {
    co_return;
  }
  auto [info, error] =
      co_await pelu::FFICallerFactory::instance().caller().getLocalDeviceInfo({});
  if (info) {
    pelu::logger().info(QStringLiteral("local device: id=%1, name=%2")
                            .arg(QString::fromStdString(info->deviceinfo().deviceid()),
                                 QString::fromStdString(info->deviceinfo().devicename())));
  }
  co_await pelu::PackageInfoHelper::printInfo();
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Pelu/App/qml/Main.qml")));

  pelu::logger().init(pelu::KnownFolders::instance().documents());
  startCore();
  return app.exec();
}
