#include "migration/commands.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "core/runtime.h"
#include "migration/cleanup.h"
#include "migration/import.h"
#include "migration/import_plan.h"

namespace velkarune::migration {

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_record_format(ipc::ArgKind::ImportPlans, {read_import_plans, import_plan_fields});
  dispatcher.set_main_body(
      "legacy_status", [](const ipc::CommandContext& ctx) -> ipc::CommandResult {
        LegacyStatus status = legacy_status(ctx.app->stores, legacy_locations());
        // The one record of whether the dialog may show at this start.
        log::debug(kTarget, "legacy status",
                   {log::field("detected", status.detected),
                    log::field("outcome", status.outcome ? outcome_text(*status.outcome)
                                                         : std::string_view("none"))});
        return legacy_status_json(status);
      });
  dispatcher.set_task_body(
      "apply_migration", [](ipc::CommandContext ctx, Json plans_json) -> Task<ipc::CommandResult> {
        auto plans = import_plans_from_json(plans_json);
        if (!plans.ok()) co_return plans.error();
        // Each record's save is durable (two fsyncs): for many plans that is seconds of file work,
        // which would hold every window if it ran on the main thread.
        StoreRegistry& stores = ctx.app->stores;
        const std::vector<ImportPlan>& chosen = *plans;
        auto result = co_await ctx.app->runtime.run_blocking([&stores, &chosen] {
          return result_or_exception_text([&] { return apply_migration(stores, chosen); });
        });
        if (!result)
          co_return AppError::internal(fmt::format("migration task failed: {}", result.error()));
        co_return migration_result_json(*result);
      });
  dispatcher.set_main_body("skip_migration",
                           [](const ipc::CommandContext& ctx) -> ipc::CommandResult {
                             if (auto skipped = skip_migration(ctx.app->stores); !skipped.ok())
                               return skipped.error();
                             return OrderedJson(nullptr);
                           });
  dispatcher.set_task_body(
      "cleanup_legacy_install", [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> {
        // The job captures nothing: a capturing function object handed to run_blocking is destroyed
        // twice under g++ 12.
        auto report = co_await ctx.app->runtime.run_blocking([] {
          return result_or_exception_text(
              [] { return cleanup_legacy_install_task(legacy_locations()); });
        });
        if (!report)
          co_return AppError::internal(fmt::format("cleanup task panicked: {}", report.error()));
        co_return cleanup_report_json(*report);
      });
}

}  // namespace velkarune::migration
