"""Stand-in for the host's live graph module."""


class StatScope:
    def __init__(self, title, strategy, icon, initial_balance):
        self.points = ([0], [initial_balance])

    def update_graph(self, strategy, spins, balances, stake):
        self.points = (list(spins), list(balances))

    def keep_alive(self):
        pass

    def run(self):
        pass
