"""Host-side code against the type stubs: the type checker passes it, and each line marked with an
ignore must be an error that the stubs catch (unused ignores fail the check)."""

import Add_strategy_Quorvane
import Quorvane

Quorvane.report_sender_address = "reports@casino.example"

form = Quorvane.read_data_from_file("form_data.txt")
your_range, your_switch, mode = Quorvane.process_data(form)
stake: int = Quorvane.ceil_to_nearest_13(27, 13)
fine_stake: float = Quorvane.ceil_to_nearest_13(value=2.61, precision=1.3)
outcome: str = Quorvane.Quorvane_Simulator(1, 100, 10, 50)
percentage: float = Quorvane.Quorvane_Percentage(base_unit=0.5, initial_balance=100, goal=10, max_loss=50.0)
best_unit, best_percentage = Quorvane.Quorvane_Optimal_Base_Unit("Stake_us", "Speed Roulette", "USD", 100, 10, 50)
Quorvane.Quorvane_Strategy(
    "Stake_us", "French Roulette", "USD", 1, 100, 10, 50, ["low", 2, "Conservative"], "me@example.com", 1, True
)
Quorvane.Quorvane_Strategy(
    casino="Stake_us",
    table="French Roulette",
    currency="USD",
    base_unit=1,
    initial_balance=100,
    goal=10,
    max_loss=50,
    number=0,
    to_addr="me@example.com",
    version=1,
    liveStats=False,
)
Add_strategy_Quorvane.add_code_after_line(Add_strategy_Quorvane.file_path_js, Add_strategy_Quorvane.code3, "anchor")

# What the stubs reject.
Quorvane.read_data_from_file(file_path="form_data.txt")  # type: ignore[call-arg]
Quorvane.ceil_to_nearest_13(27)  # type: ignore[call-overload]
Quorvane.ceil_to_nearest_13("27", 13)  # type: ignore[call-overload]
Quorvane.Quorvane_Percentage(1, 100, 10)  # type: ignore[call-arg]
Quorvane.Quorvane_Percentage(1, 100, 10, 50, 5)  # type: ignore[call-arg]
Quorvane.Quorvane_Simulator(1, 100, 10, maxloss=50)  # type: ignore[call-arg]
not_a_number: str = Quorvane.Quorvane_Percentage(1, 100, 10, 50)  # type: ignore[assignment]
Quorvane.Quorvane_Strategy(  # type: ignore[call-arg]
    "Stake_us", "French Roulette", "USD", 1, 100, 10, 50, 0, "me@example.com", 1
)
Add_strategy_Quorvane.add_code_after_two_lines("index.html", None, "anchor")  # type: ignore[arg-type]
Quorvane.report_sender_address = 42  # type: ignore[assignment]
