// The module z_ira: multi-phase initialisation, the one-interpreter guard, and the module body that
// fills the namespace in its fixed order.
#include "call.hpp"
#include "globals.hpp"
#include "helpers.hpp"
#include "interpreter.hpp"

#include "../bindings/families.hpp"
#include "../records/records.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace z_ira {

namespace {

// Process-wide: the one module object (null until an execution starts, cleared when one fails) and
// the interpreter that first created it.
struct Record {
    PyObject *module = nullptr;
    int64_t interpreter = -1;
};
Record record;

// The binding functions in the order the module body defines them.
constexpr const char *definition_order[] = {
    "py_qki_set_mode_consistency", "py_qki_current", "py_qki_current_price", "py_qki_get_serv_addr",
    "py_qki_set_bus_info", "py_qki_set_bus_secure", "py_qki_add_bus_topic", "py_qki_send_msg_to_bus",
    "py_qki_set_data_callback", "py_qki_schedule", "py_qki_set_backtest_config", "py_qki_place_order",
    "py_qki_set_backtest_intraday", "py_qki_last_tick", "py_qki_get_unfinished_orders", "py_qki_get_orders",
    "py_qki_cancel_all_orders", "py_qki_close_all_positions", "py_qki_get_execution_reports", "py_qki_get_cash",
    "py_qki_get_positions", "py_qki_cancel_order", "py_qki_set_strategy_id", "py_qki_subscribe",
    "py_qki_set_token", "py_qki_get_encrypted_token", "py_qki_get_orgcode", "py_qki_set_mfp",
    "py_qki_set_apitoken", "py_qki_unsubscribe", "py_qki_set_serv_addr", "py_qki_set_ctp_md_info",
    "py_qki_get_accounts", "py_qki_get_account_status", "py_qki_raw_func", "py_qki_repay_cash_directly_pb",
    "py_qki_get_collateral_instruments_pb", "py_qki_get_borrowable_instruments_pb",
    "py_qki_get_borrowable_instruments_positions_pb", "py_qki_get_credit_contracts_pb",
    "py_qki_get_credit_cash_pb", "py_qki_get_ipo_quota_pb", "py_qki_get_ipo_instruments_pb",
    "py_qki_get_ipo_match_number_pb", "py_qki_get_ipo_lot_info_pb", "py_qki_get_parameters",
    "py_qki_add_parameters", "py_qki_set_parameters", "py_qki_log", "py_qki_strerror", "py_qki_get_ext_errormsg",
    "py_qki_run", "py_qki_stop", "py_qki_set_timer", "py_qki_set_version", "py_qki_history_ticks_l2",
    "py_qki_history_bars_l2", "py_qki_history_transaction_l2", "py_qki_place_algo_orders",
    "py_qki_algo_order_batch", "py_qki_cancel_algo_orders", "py_qki_pause_algo_orders", "py_qki_get_algo_orders",
    "py_qki_get_child_orders", "py_qki_history_order_l2", "py_qki_history_order_queue_l2",
    "py_qki_get_entrustable_volume_by_symbol_pb", "py_qki_smart_reorder", "py_qki_smart_reorder_cancel",
    "py_qki_user_timer", "py_qki_user_timer_stop", "py_qki_set_serv_addr_v5", "py_qki_set_account_id",
    "py_qki_set_simtrade_only", "py_qki_get_symbol_infos", "py_qki_get_symbols_v2", "py_qki_get_history_symbol",
    "py_qki_get_trading_session", "py_qki_get_contract_expire_rest_days", "py_qki_stk_get_industry_category",
    "py_qki_stk_get_industry_constituents", "py_qki_stk_get_symbol_industry", "py_qki_stk_get_sector_category",
    "py_qki_stk_get_sector_constituents", "py_qki_stk_get_symbol_sector", "py_qki_stk_get_index_constituents",
    "py_qki_stk_get_index_history_constituents", "py_qki_stk_get_dividend", "py_stk_get_ration",
    "py_qki_stk_get_adj_factor", "py_qki_stk_get_shareholder_num", "py_qki_stk_get_top_shareholder",
    "py_qki_stk_get_share_change", "py_qki_stk_get_fundamentals_balance", "py_qki_stk_get_fundamentals_balance_pt",
    "py_qki_stk_get_fundamentals_cashflow", "py_qki_stk_get_fundamentals_cashflow_pt",
    "py_qki_stk_get_fundamentals_income", "py_qki_stk_get_fundamentals_income_pt", "py_qki_stk_get_finance_prime",
    "py_qki_stk_get_finance_prime_pt", "py_qki_stk_get_finance_deriv", "py_qki_stk_get_finance_deriv_pt",
    "py_qki_stk_get_daily_valuation", "py_qki_stk_get_daily_valuation_pt", "py_qki_stk_get_daily_mktvalue",
    "py_qki_stk_get_daily_mktvalue_pt", "py_qki_stk_get_daily_basic", "py_qki_stk_get_daily_basic_pt",
    "py_qki_fut_get_continuous_contracts", "py_qki_fut_get_contract_info", "py_qki_fut_get_transaction_ranking",
    "py_qki_fut_get_transaction_rankings", "py_qki_fut_get_warehouse_receipt", "py_qki_fnd_get_etf_constituents",
    "py_qki_fnd_get_portfolio", "py_qki_fnd_get_net_value", "py_qki_fnd_get_adj_factor", "py_qki_fnd_get_dividend",
    "py_qki_fnd_get_split", "py_qki_bnd_get_conversion_price", "py_qki_bnd_get_call_info",
    "py_qki_bnd_get_put_info", "py_qki_bnd_get_amount_change", "py_get_trading_dates_by_year",
    "py_qki_option_comb_entrust_pb", "py_qki_option_sep_entrust_pb", "py_qki_get_option_combinable_pb",
    "py_qki_get_option_comb_position_pb", "py_qki_get_fundamentals", "py_qki_get_fundamentals_n",
    "py_qki_get_instrumentInfos", "py_qki_get_fuzzy_match_instrumentInfos", "py_qki_get_history_instruments",
    "py_qki_get_constituents", "py_qki_get_sector", "py_qki_get_industry", "py_qki_get_concept",
    "py_qki_get_trading_dates", "py_qki_get_previous_trading_date", "py_qki_get_next_trading_date",
    "py_qki_get_dividends", "py_qki_get_dividends_snapshot", "py_qki_get_continuous_contracts",
    "py_qki_get_varietyinfos", "py_qki_get_trading_time", "py_qki_option_get_symbols_by_exchange",
    "py_qki_option_get_symbols_by_in_at_out", "py_qki_option_get_delisted_dates",
    "py_qki_option_get_exercise_prices", "py_qki_history_ticks_pb", "py_qki_history_bars_pb",
    "py_qki_history_ticks_n_pb", "py_qki_history_bars_n_pb", "py_qki_get_instruments",
    "py_qki_get_trading_times_ext", "py_qki_get_convertible_bond_call_info", "py_qki_set_max_wait_time",
    "py_qki_set_backtest_threadnum", "py_qki_get_stop_error_code", "py_qki_use_dsproxy",
    "py_qki_get_previous_n_trading_dates", "py_qki_get_next_n_trading_dates", "py_qki_stk_abnor_change_stocks",
    "py_qki_stk_abnor_change_detail", "py_qki_stk_quota_shszhk_infos", "py_qki_stk_hk_inst_holding_detail_info",
    "py_qki_stk_hk_inst_holding_info", "py_qki_stk_active_stock_top10_shszhk_info", "py_qki_stk_get_money_flow",
    "py_qki_stk_get_finance_audit", "py_qki_stk_get_finance_forecast", "py_qki_fnd_get_share",
    "py_qki_bnd_get_analysis", "py_qki_get_cash_pb_v2", "py_qki_get_positions_pb_v2",
    "py_qki_get_instrument_pool_by_name_pb", "py_qki_get_instrument_pools_pb",
    "py_qki_set_instrument_pool_symbols_pb", "py_qki_del_instrument_pool_by_name_pb",
    "py_qki_get_open_call_auction",
};

// Method definitions live for the process: the function objects point at them. They are made once,
// so an initialisation that failed and runs again reuses them; a build that failed leaves nothing.
class Definitions {
public:
    int build() {
        if (built_) return 0;
        if (fill() == 0) {
            built_ = true;
            return 0;
        }
        docs_.clear();
        defs_.clear();
        by_name_.clear();
        ascii_.clear();
        return -1;
    }

    struct Found {
        const Entry *entry;
        PyMethodDef *def;
    };
    Found find(std::string_view name) const {
        auto it = by_name_.find(name);
        return it == by_name_.end() ? Found{nullptr, nullptr} : it->second;
    }

    _PyCFunctionFastWithKeywords ascii_variant(void *call) const {
        auto it = ascii_.find(call);
        return it == ascii_.end() ? nullptr : it->second;
    }

private:
    int fill() {
        for (auto family : {helper_functions(), request_response_family(), settings_family(), run_loop_family(),
                            event_bridge_family(),
                            shaped_family(), bus_family(), raw_family()}) {
            for (const Entry &e : family) {
                if (e.sig && e.sig->intern() < 0) return -1;
                docs_.push_back(doc_of(e));
                defs_.push_back(e.method(docs_.back().c_str()));
                by_name_[e.attribute ? e.attribute : e.name] = {&e, &defs_.back()};
                if (e.ascii_call) ascii_[reinterpret_cast<void *>(e.call)] = e.ascii_call;
            }
        }
        return 0;
    }

    // "name($module, a, b)\n--\n\n" gives __text_signature__ and leaves __doc__ to what follows.
    static std::string doc_of(const Entry &e) {
        std::string text = e.name;
        if (e.signature) {
            text += e.signature;
        } else {
            text += e.attribute ? "($self" : "($module";
            for (Py_ssize_t i = 0; e.sig && i < e.sig->count; i++) (text += ", ") += e.sig->params[i];
            text += ")";
        }
        text += "\n--\n\n";
        if (e.doc) text += e.doc;
        return text;
    }

    std::deque<std::string> docs_;
    std::deque<PyMethodDef> defs_;
    std::unordered_map<std::string_view, Found> by_name_;
    std::unordered_map<void *, _PyCFunctionFastWithKeywords> ascii_;
    bool built_ = false;
};
Definitions definitions;

}  // namespace

_PyCFunctionFastWithKeywords ascii_variant(PyObject *func) {
    if (!PyCFunction_CheckExact(func) || PyCFunction_GET_FLAGS(func) != (METH_FASTCALL | METH_KEYWORDS)) return nullptr;
    return definitions.ascii_variant(reinterpret_cast<void *>(PyCFunction_GET_FUNCTION(func)));
}

namespace {

int set(PyObject *dict, const char *name, PyObject *value) {
    Owned held(value);
    return held ? PyDict_SetItemString(dict, name, held.get()) : -1;
}

// `from <module> import <name>`: the attribute, else an already loaded submodule of that name.
int import_from(PyObject *dict, const char *module, const char *name) {
    Owned fromlist(Py_BuildValue("[s]", name));
    if (!fromlist) return -1;
    Owned mod(PyImport_ImportModuleLevel(module, dict, nullptr, fromlist.get(), 0));
    if (!mod) return -1;
    Owned value(PyObject_GetAttrString(mod.get(), name));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        Owned full(PyUnicode_FromFormat("%s.%s", module, name));
        if (!full) return -1;
        value = Owned(PyImport_GetModule(full.get()));
        if (!value) {
            if (!PyErr_Occurred()) {
                Owned text(PyUnicode_FromString(name));
                if (text) PyErr_Format(PyExc_ImportError, "cannot import name %S", text.get());
            }
            return -1;
        }
    }
    return PyDict_SetItemString(dict, name, value.get());
}

PyObject *new_function(PyMethodDef *def, PyObject *self) {
    Owned module_name(PyUnicode_InternFromString("z_ira"));
    if (!module_name) return nullptr;
    PyObject *function = PyCFunction_NewEx(def, self, module_name.get());
    if (function && def->ml_flags == METH_NOARGS) interpreter::set_vectorcall(function, call_without_arguments);
    return function;
}

// The object raw SDK functions are bound to: its type's qualified name gives them theirs.
PyObject *raw_owner() {
    static PyType_Slot slots[] = {{0, nullptr}};
    static PyType_Spec spec = {"z_ira.sdk_function", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, slots};
    Owned type(interpreter::new_type(&spec));
    Owned qualname(PyUnicode_FromString(raw_owner_qualname));
    if (!type || !qualname || PyObject_SetAttrString(type.get(), "__qualname__", qualname.get()) < 0) return nullptr;
    return PyObject_CallNoArgs(type.get());
}

int run_body(PyObject *module) {
    PyObject *dict = PyModule_GetDict(module);
    namespaces.module = dict;
    if (!namespaces.builtins) {
        Owned builtins(PyImport_ImportModule("builtins"));
        if (!builtins) return -1;
        namespaces.builtins = Py_NewRef(PyModule_GetDict(builtins.get()));
    }
    for (Global *g : {&globals.success, &globals.logger, &globals.is_py2, &globals.platform, &globals.handler,
                      &globals.strerror, &globals.adapt})
        if (g->intern() < 0) return -1;
    if (init_helpers() < 0 || init_event_bridge() < 0 || definitions.build() < 0) return -1;

    if (set(dict, "functools", PyImport_ImportModuleLevel("functools", dict, nullptr, nullptr, 0)) < 0) return -1;
    if (set(dict, "platform", PyImport_ImportModuleLevel("platform", dict, nullptr, nullptr, 0)) < 0) return -1;
    if (import_from(dict, "qk.constant", "CSDK_OPERATE_SUCCESS") < 0) return -1;
    if (import_from(dict, "qk.utils", "qksdklogger") < 0) return -1;
    if (PyDict_SetItemString(dict, "IS_PY2", Py_False) < 0) return -1;
    if (PyDict_SetItemString(dict, "IS_PY3", Py_True) < 0) return -1;
    if (add_record_classes(module) < 0) return -1;

    for (const Entry &e : helper_functions()) {
        if (set(dict, e.name, new_function(definitions.find(e.name).def, module)) < 0) return -1;
    }
    for (const char *name : definition_order) {
        Definitions::Found found = definitions.find(name);
        if (!found.entry) return PyErr_Format(PyExc_SystemError, "no binding named %s", name), -1;
        Owned function(new_function(found.def, module));
        if (function && found.entry->adapted) {
            Owned adapt = globals.adapt.hold();
            function = Owned(adapt ? PyObject_CallOneArg(adapt.get(), function.get()) : nullptr);
        }
        if (set(dict, name, function.release()) < 0) return -1;
    }
    if (set(dict, "__test__", PyDict_New()) < 0) return -1;

    Owned owner(raw_owner());
    if (!owner) return -1;
    for (const Entry &e : raw_family()) {
        if (set(dict, e.attribute, new_function(definitions.find(e.attribute).def, owner.get())) < 0) return -1;
    }
    return 0;
}

PyObject *create(PyObject *spec, PyModuleDef *) {
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return nullptr;
    if (record.interpreter == -1) {
        record.interpreter = id;
    } else if (record.interpreter != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (record.module) {
        // The import machinery clears the state pointer of the module handed back here and the exec
        // step gives it a new, empty state block: the old block is freed now, or each re-import would
        // lose one.
        PyMem_Free(PyModule_GetState(record.module));
        return Py_NewRef(record.module);
    }

    Owned name(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Owned module(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject *dict = PyModule_GetDict(module.get());
    const std::pair<const char *, const char *> copied[] = {
        {"loader", "__loader__"}, {"origin", "__file__"}, {"parent", "__package__"},
        {"submodule_search_locations", "__path__"}};
    for (auto [from, to] : copied) {
        Owned value(PyObject_GetAttrString(spec, from));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
            continue;
        }
        if (value.get() == Py_None && std::string_view(to) == "__path__") continue;
        if (PyDict_SetItemString(dict, to, value.get()) < 0) return nullptr;
    }
    return module.release();
}

// Exec steps 3 to 6: builtins, the version check, the "z_ira" entry of sys.modules, the body.
int exec_steps(PyObject *module, bool &registered) {
    Owned builtins(PyImport_ImportModule("builtins"));
    if (!builtins || PyModule_AddObjectRef(module, "__builtins__", builtins.get()) < 0) return -1;
    int major = static_cast<int>(Py_Version >> 24), minor = static_cast<int>((Py_Version >> 16) & 0xff);
    if ((major != PY_MAJOR_VERSION || minor != PY_MINOR_VERSION) &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                         PY_MAJOR_VERSION, PY_MINOR_VERSION, "z_ira", "does not match", major, minor) < 0)
        return -1;
    PyObject *modules = PyImport_GetModuleDict();
    Owned name(PyUnicode_FromString("z_ira"));
    if (!name) return -1;
    int present = PyDict_Contains(modules, name.get());
    if (present < 0) return -1;
    if (!present) {
        if (PyDict_SetItemString(modules, "z_ira", module) < 0) return -1;
        registered = true;
    }
    return run_body(module);
}

int exec(PyObject *module) {
    if (record.module) {
        if (record.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'z_ira' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    record.module = Py_NewRef(module);
    bool registered = false;
    if (exec_steps(module, registered) == 0) return 0;

    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init z_ira");
    _PyTraceback_Add("init z_ira", "z_ira", 0);
    // A half-initialised module must not stay reachable under the short name either.
    if (registered) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyObject *modules = PyImport_GetModuleDict();
        if (PyDict_GetItemString(modules, "z_ira") == module) PyDict_DelItemString(modules, "z_ira");
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
    Py_CLEAR(record.module);
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create)},
    {Py_mod_exec, reinterpret_cast<void *>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "z_ira", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace z_ira

PyMODINIT_FUNC PyInit_z_ira() { return PyModuleDef_Init(&z_ira::definition); }
