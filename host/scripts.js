// Our sample host page: each strategy shows its own controls while it is chosen, and the form is
// saved as JSON by field name (the host writes that JSON to form_data.txt).

function toggleFenlowOptions() {
    const strategyDropdown = document.getElementById('option_menu_strategy');
    const fenlowOptions = document.getElementById('fenlow_options');

    strategyDropdown.addEventListener('change', function () {
        fenlowOptions.classList.toggle('hidden', this.value !== "Fenlow");
    });
}

function toggleMorrowickOptions() {
    const strategyDropdown = document.getElementById('option_menu_strategy');
    const morrowickOptions = document.getElementById('morrowick_options');
    const morrowickInput = document.getElementById('morrowick_center_input');

    strategyDropdown.addEventListener('change', function () {
        const isMorrowick = this.value === "Morrowick";
        morrowickOptions.classList.toggle('hidden', !isMorrowick);
        if (!isMorrowick) {
            morrowickInput.value = "";
        }
    });
}

// Every field that is not empty, under its name; the host leaves out empty fields.
function saveForm(event) {
    event.preventDefault();
    const data = {};
    for (const [name, value] of new FormData(document.getElementById('settings_form'))) {
        if (value !== '') {
            data[name] = value;
        }
    }
    document.getElementById('form_data').textContent = JSON.stringify(data);
}

document.addEventListener('DOMContentLoaded', function () {
    toggleFenlowOptions();
    toggleMorrowickOptions();
    document.getElementById('settings_form').addEventListener('submit', saveForm);
});
